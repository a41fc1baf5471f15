// The machine for tests: a display that keeps what was shown, scripted keys and mouse, virtual
// time, no serial port and a fake process runner. A test builds one HeadlessPlatform per program.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zeph::platform {

class HeadlessDisplay final : public Display {
 public:
  void Present(const ScreenBuffer& screen) override {
    Shown = screen;
    ++Presents;
    if (Record)
      for (int r = 1; r <= ScreenRows; ++r) Transcript += screen.RowText(r) + "\n";
  }
  void Bell() override { ++Bells; }
  bool Monochrome() const override { return Mono; }
  void ShowPanel(const std::vector<std::string>& lines) override { Panel = lines; }
  void RowsMoved(int top, int bottom, int left, int right, int n) override {
    Moves.push_back({top, bottom, left, right, n});
  }

  ScreenBuffer Shown;
  int Presents = 0;
  int Bells = 0;
  bool Mono = false;
  std::vector<std::string> Panel;
  // Every RowsMoved() hint, in order: rows top..bottom, columns left..right, moved up by n.
  struct Move {
    int Top, Bottom, Left, Right, N;
  };
  std::vector<Move> Moves;
  // With Record set, every presented screen is appended here as 25 lines: what the user saw
  // at some moment, for texts that only stay up during a pause.
  bool Record = false;
  std::string Transcript;
};

// Keys come from a script. Entries are keys, idle polls (a non-blocking look for a key finds
// none) and actions run when reached (to inject serial input or look at the state mid-run).
class ScriptedKeys final : public KeyInput {
 public:
  explicit ScriptedKeys(VirtualClock& clock) : clock_(clock) {}

  // Plain characters, one key each (code page 437 bytes).
  ScriptedKeys& Type(std::string_view text);
  ScriptedKeys& Key(std::uint8_t ch, std::uint8_t scan = 0);
  ScriptedKeys& Extended(std::uint8_t scan) { return Key(0, scan); }
  // `polls` looks at the keyboard that find nothing, each worth `ms` of virtual time.
  ScriptedKeys& Idle(int polls, std::uint32_t ms = 0);
  ScriptedKeys& Then(std::function<void()> action);

  // How many looks at an empty script a polling program gets before it has run out of script
  // (a fuzz input ends in a polling loop far more often than a test does).
  void EndAfterEmptyPolls(long polls) { emptyPollLimit_ = polls; }

  bool Empty() const { return script_.empty(); }
  std::size_t Remaining() const { return script_.size(); }

  void Pump(KeyRing& ring, int waitMs) override;

 private:
  struct IdleEntry {
    int polls;
    std::uint32_t ms;
  };
  using Entry = std::variant<RawKey, IdleEntry, std::function<void()>>;
  VirtualClock& clock_;
  std::deque<Entry> script_;
  long emptyPolls_ = 0;
  long emptyPollLimit_ = 2'000'000;
};

// Mouse motion and presses, one entry per tick in which the handler reads them.
class ScriptedMouse final : public Mouse {
 public:
  struct Tick {
    std::int16_t dx = 0, dy = 0;
    int left = 0, right = 0;
  };
  bool Installed() override { return InstalledFlag; }
  void ReadMotion(std::int16_t& dx, std::int16_t& dy) override;
  int PressCount(int button) override;

  bool InstalledFlag = false;
  std::deque<Tick> Ticks;

 private:
  Tick current_{};
};

class FakeProcessRunner final : public ProcessRunner {
 public:
  ProcessResult Run(const std::string& program, const std::vector<std::string>& args) override {
    Calls.push_back({program, args});
    return Result;
  }
  struct Call {
    std::string Program;
    std::vector<std::string> Args;
  };
  std::vector<Call> Calls;
  ProcessResult Result{true, 0, {}};
};

struct HeadlessPlatform {
  VirtualClock clock;
  HeadlessDisplay display;
  ScriptedKeys keys{clock};
  ScriptedMouse mouse;
  AbsentUartBus uart;
  FakeProcessRunner process;
  Platform platform{display, keys, mouse, clock, uart, process, {}};
};

}  // namespace zeph::platform
