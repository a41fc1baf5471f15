// The mouse as its driver reports it: motion counters in mickeys since the last reading and
// press counts per button since the last query.
#pragma once

#include <cstdint>

namespace zeph::platform {

class Mouse {
 public:
  virtual ~Mouse() = default;
  // A mouse is there and reports (a driver installed, or a terminal that sends mouse reports).
  virtual bool Installed() = 0;
  // Motion since the previous call, right and down positive.
  virtual void ReadMotion(std::int16_t& dx, std::int16_t& dy) = 0;
  // Presses of button 0 (left) or 1 (right) since the previous call for that button.
  virtual int PressCount(int button) = 0;
};

class NoMouse final : public Mouse {
 public:
  bool Installed() override { return false; }
  void ReadMotion(std::int16_t& dx, std::int16_t& dy) override { dx = dy = 0; }
  int PressCount(int) override { return 0; }
};

}  // namespace zeph::platform
