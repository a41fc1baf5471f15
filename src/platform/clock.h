// Time as the program sees it: a millisecond counter and a pause. The terminal backend uses
// real time; the headless one keeps virtual time, so a 2-second pause costs a test nothing.
#pragma once

#include <cstdint>

namespace zeph::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t NowMs() = 0;
  // Sleeps (or, virtually, advances) by `ms` milliseconds.
  virtual void SleepMs(std::uint32_t ms) = 0;
};

class RealClock final : public Clock {
 public:
  std::uint64_t NowMs() override;
  void SleepMs(std::uint32_t ms) override;
};

class VirtualClock final : public Clock {
 public:
  std::uint64_t NowMs() override { return now_; }
  void SleepMs(std::uint32_t ms) override { now_ += ms; }
  void Advance(std::uint64_t ms) { now_ += ms; }

 private:
  std::uint64_t now_ = 0;
};

}  // namespace zeph::platform
