// Terminal input bytes to PC keys and mouse reports. Pure: bytes and the time in, events out,
// so every sequence a terminal sends can be checked in a table.
//
// Keys come out as the BIOS would have them: ordinary characters with their code (text typed
// as UTF-8 turns into code page 437), Enter 13, Esc 27, Tab 9, Backspace 8 (both DEL and BS),
// Ctrl-letters 1 to 26, and the cursor, editing and function keys as character 0 with the PC
// scan code. Shift and Alt on those keys are ignored; Ctrl only counts where the PC has a key
// of its own for it (Ctrl-Left/Right/Home/End/PgUp/PgDn).
//
// A lone Esc is only known to be a key when nothing follows it within the escape delay; the
// caller asks MsUntilExpiry() how long to wait and calls Expire() when that time has come.
#pragma once

#include "platform/keyboard.h"
#include "platform/keys.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zeph::platform {

struct MouseReport {
  enum class Kind { Press, Release, Move, WheelUp, WheelDown };
  Kind What = Kind::Move;
  int Button = 0;  // 0 left, 1 middle, 2 right (for Press; Release may not know it: -1)
  int Col = 1;     // terminal cell, from 1
  int Row = 1;
  bool operator==(const MouseReport&) const = default;
};

struct InputEvent {
  bool IsMouse = false;
  RawKey Key{};
  MouseReport Mouse{};
};

class InputDecoder {
 public:
  explicit InputDecoder(int escapeDelayMs = 25) : escapeDelayMs_(escapeDelayMs) {}

  // Decodes what arrived at `nowMs`; complete keys and reports are appended to `out`. An
  // incomplete sequence at the end is kept for the next call.
  void Feed(const std::uint8_t* bytes, std::size_t n, std::uint64_t nowMs,
            std::vector<InputEvent>& out);
  // Milliseconds until an incomplete sequence counts as typed keys; -1 when none is waiting.
  int MsUntilExpiry(std::uint64_t nowMs) const;
  // At or after that time: a waiting Esc becomes the Esc key and what followed it plain keys;
  // a cut-off UTF-8 character is dropped.
  void Expire(std::uint64_t nowMs, std::vector<InputEvent>& out);

  bool Waiting() const { return !pending_.empty(); }

 private:
  // Decodes what is pending; `final` takes an incomplete sequence as typed keys.
  void Run(bool final, std::vector<InputEvent>& out);

  int escapeDelayMs_;
  std::string pending_;
  std::uint64_t pendingSince_ = 0;
};

}  // namespace zeph::platform
