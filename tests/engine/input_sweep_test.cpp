// The input check's sweep after the last byte to the program, on a clock of the test's own.
#include "board/input_sweep.h"

#include <gtest/gtest.h>

namespace zeph::board {
namespace {

using namespace std::chrono_literals;
using Clock = InputSweep::Clock;

// Passes every `step` from the byte on, for `span`: how many came on, and when the last did.
struct Sweep {
  int on = 0;
  Clock::duration lastOn{};
};

Sweep PassFrom(InputSweep& s, Clock::time_point byte, Clock::duration step, Clock::duration span) {
  Sweep r;
  for (auto t = byte + step; t <= byte + span; t += step)
    if (s.Pass(t)) {
      ++r.on;
      r.lastOn = t - byte;
    }
  return r;
}

TEST(InputSweep, ComesOnInEveryPeriodForTheWindowAndThenStaysOff) {
  InputSweep s;
  const auto byte = Clock::time_point{} + 5s;
  s.Byte(byte);
  Sweep r = PassFrom(s, byte, 500us, 1s);
  // 1.5 ms of every 10 ms, passes every 0.5 ms: three passes a period for 30 periods.
  EXPECT_EQ(r.on, 90);
  EXPECT_LT(r.lastOn, InputSweep::Window);
  EXPECT_GT(r.lastOn, InputSweep::Window - InputSweep::Period);
}

TEST(InputSweep, StaysOffWithoutAByte) {
  InputSweep s;
  EXPECT_EQ(PassFrom(s, Clock::time_point{} + 5s, 500us, 1s).on, 0);
}

// A busy machine: the pacing thread comes back only every 400 ms, longer than the whole window
// of wall-clock time. Every such pass comes on, for as many passes as the window has periods.
TEST(InputSweep, LatePassesStillComeOnForTheWholeWindow) {
  InputSweep s;
  const auto byte = Clock::time_point{} + 5s;
  s.Byte(byte);
  Sweep r = PassFrom(s, byte, 400ms, 60s);
  EXPECT_EQ(r.on, 30);
  // After the window nothing comes on until the next byte, which opens it again.
  EXPECT_FALSE(s.Pass(byte + 61s));
  s.Byte(byte + 62s);
  EXPECT_TRUE(s.Pass(byte + 62s + 400ms));
}

}  // namespace
}  // namespace zeph::board
