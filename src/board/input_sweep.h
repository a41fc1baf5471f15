// When s51's input check comes on after the last byte to the program, whatever the timing of
// the bytes: a byte s51 took while its UART was still busy is handed on only while the check
// is on, so for a while after the last byte the check comes on for more than a frame at
// 9600 Bd in every period.
#pragma once

#include <algorithm>
#include <chrono>

namespace zeph::board {

class InputSweep {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto Period = std::chrono::milliseconds(10);
  static constexpr auto On = std::chrono::microseconds(1500);
  static constexpr auto Window = std::chrono::milliseconds(300);

  void Byte(Clock::time_point now) {
    last_ = now;
    previous_ = now;
    swept_ = {};
  }

  // Called on every pacing pass. The window is counted in the time this thread was there to
  // pace s51: on a busy machine a pass may come hundreds of milliseconds late, and a window of
  // wall-clock time would close before the check came on once, leaving the byte in s51 until
  // the next one. A late pass counts for one period at most and comes on itself, since it
  // missed the period's turn.
  bool Pass(Clock::time_point now) {
    if (swept_ >= Window) return false;
    const auto gap = now - previous_;
    previous_ = now;
    swept_ += std::min<Clock::duration>(gap, Period);
    if (gap >= Period) return true;
    return (now - last_) % Period >= Period - On;
  }

 private:
  Clock::time_point last_{};
  Clock::time_point previous_{};
  Clock::duration swept_ = Window;  // closed until the first byte
};

}  // namespace zeph::board
