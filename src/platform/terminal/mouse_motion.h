// The mouse driver's view of xterm mouse reports: motion counted in mickeys and presses
// counted per button, both read (and cleared) by the timer tick.
//
// The terminal reports the pointer's cell, so motion comes in whole cells. One column is
// 3 mickeys and one row 6 mickeys: with the editor's steps (2 across, 5 down) the cursor then
// follows the pointer cell for cell, and with the menus' step of 20 a pull-down entry moves
// per 4 rows and a bar entry per 7 columns, about the feel of a real mouse on the PC.
#pragma once

#include "platform/terminal/input_decoder.h"

#include <cstdint>

namespace zeph::platform {

inline constexpr int MickeysPerColumn = 3;
inline constexpr int MickeysPerRow = 6;

class MouseMotion {
 public:
  void Report(const MouseReport& m);
  // Motion since the previous call, right and down positive; clears it.
  void ReadMotion(std::int16_t& dx, std::int16_t& dy);
  // Presses of button 0 (left) or 1 (right) since the previous call for that button.
  int PressCount(int button);
  // The pointer left the window or the terminal was redrawn: the next report starts afresh.
  void Forget() { known_ = false; }

 private:
  bool known_ = false;
  int col_ = 0, row_ = 0;
  long dx_ = 0, dy_ = 0;
  int presses_[2] = {0, 0};
};

}  // namespace zeph::platform
