// Key reading for every interactive part: the BIOS-style key ring, the translation of the PC's
// cursor and editing keys into control codes, pauses, the cursor shape, and the timer tick that
// turns mouse motion and clicks into keys.
#pragma once

#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/platform.h"
#include "ui/console.h"

#include <cstdint>
#include <functional>
#include <string>

namespace zeph {

// The keys by name (platform/keys.h), for every part above the platform.
namespace scan = platform::scan;
namespace key = platform::key;
using platform::Ctrl;

// What ReadKeyTranslated makes of the cursor and editing keys: the control codes that stand for
// them, so that the key and its control code do the same. Home, End and Ctrl with PgUp, PgDn,
// Home and End become ^Q and one of these.
namespace translated {
inline constexpr std::uint8_t Up = Ctrl('E'), Down = Ctrl('X'), Left = Ctrl('S'),
                              Right = Ctrl('D'), PgUp = Ctrl('R'), PgDn = Ctrl('C'),
                              Ins = Ctrl('V'), Del = Ctrl('G'), WordLeft = Ctrl('A'),
                              WordRight = Ctrl('F'), Prefix = Ctrl('Q');
}  // namespace translated

class Keys {
 public:
  Keys(platform::Platform& os, Console& console) : os_(os), console_(console) {}

  // One character per call: pending characters first, then a key, translated (arrows to ^E ^X
  // ^S ^D, Home to ^Q ^S, ...). Sets LastKey.
  std::uint8_t ReadKeyTranslated();
  // True when a key or a pending character waits; never blocks.
  bool KeyPressed();
  // The same look at the keyboard without showing the screen first: for a redraw that stops
  // when a key arrives, whose rows must not reach the terminal one by one.
  bool KeyWaiting();
  // The next key as the keyboard gives it (0 and the scan code for extended keys); waits.
  platform::RawKey ReadRawKey();
  // A pause in milliseconds. The screen is shown first; mouse ticks go on; keys typed meanwhile
  // stay in the ring.
  void Delay(std::uint32_t ms);
  // The same pause, ended at once by a key, which stays in the ring for whoever reads next.
  void DelayUntilKey(std::uint32_t ms);
  // Shows the screen as it is now (done before every wait anyway).
  void Present();

  void SetCursorShape(std::uint8_t start, std::uint8_t end);
  void HideCursor();
  void ShowCursor();

  // Mouse.
  bool MousePresent() { return os_.mouse.Installed(); }
  void InstallTickHandler() { tickInstalled_ = true; }
  void RemoveTickHandler() { tickInstalled_ = false; }
  bool TickHandlerInstalled() const { return tickInstalled_; }
  // One run of the tick handler: mouse motion to arrow keys, clicks to Enter and Esc.
  void Tick();
  void StuffKey(std::uint8_t code, std::uint8_t scanCode);

  std::uint8_t LastKey = 0;
  std::string PendingKeys;               // at most 80 characters
  std::uint8_t CursorStart = 6, CursorEnd = 7;
  std::int16_t MouseAccumX = 0, MouseAccumY = 0;
  std::int16_t MouseStepX = 20, MouseStepY = 20;

  // Mouse steps for one screen's lifetime: the caller's steps come back when the guard goes.
  class MouseStepsGuard {
   public:
    MouseStepsGuard(Keys& keys, std::int16_t x, std::int16_t y)
        : keys_(keys), x_(keys.MouseStepX), y_(keys.MouseStepY) {
      keys.MouseStepX = x;
      keys.MouseStepY = y;
    }
    ~MouseStepsGuard() {
      keys_.MouseStepX = x_;
      keys_.MouseStepY = y_;
    }
    MouseStepsGuard(const MouseStepsGuard&) = delete;
    MouseStepsGuard& operator=(const MouseStepsGuard&) = delete;

   private:
    Keys& keys_;
    std::int16_t x_, y_;
  };
  [[nodiscard]] MouseStepsGuard UseMouseSteps(std::int16_t x, std::int16_t y) { return {*this, x, y}; }
  platform::KeyRing Ring;
  // Called on every pass of a wait (for example to refresh the board panel).
  std::function<void()> OnIdle;

  static constexpr std::uint32_t TickMs = 55;  // 18.2 ticks per second

 private:
  void RunDueTicks();
  void WaitForKey();
  platform::Platform& os_;
  Console& console_;
  bool tickInstalled_ = false;
  std::uint64_t nextTick_ = 0;
};

}  // namespace zeph
