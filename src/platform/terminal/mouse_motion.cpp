#include "platform/terminal/mouse_motion.h"

#include <algorithm>

namespace zeph::platform {

void MouseMotion::Report(const MouseReport& m) {
  if (known_) {
    dx_ += static_cast<long>(m.Col - col_) * MickeysPerColumn;
    dy_ += static_cast<long>(m.Row - row_) * MickeysPerRow;
    // The counters are 16-bit in the driver; a tick that never comes must not wrap them.
    dx_ = std::clamp(dx_, -30000L, 30000L);
    dy_ = std::clamp(dy_, -30000L, 30000L);
  }
  known_ = true;
  col_ = m.Col;
  row_ = m.Row;
  if (m.What == MouseReport::Kind::Press) {
    // The PC mouse has two buttons: the terminal's third (right) is its second.
    if (m.Button == 0) ++presses_[0];
    else if (m.Button == 2) ++presses_[1];
  }
}

void MouseMotion::ReadMotion(std::int16_t& dx, std::int16_t& dy) {
  dx = static_cast<std::int16_t>(dx_);
  dy = static_cast<std::int16_t>(dy_);
  dx_ = dy_ = 0;
}

int MouseMotion::PressCount(int button) {
  if (button < 0 || button > 1) return 0;
  const int n = presses_[button];
  presses_[button] = 0;
  return n;
}

}  // namespace zeph::platform
