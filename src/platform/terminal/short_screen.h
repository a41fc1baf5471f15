// A terminal of 24 rows and at least 80 columns, the size most terminals open with, shows the
// 80 x 25 screen without its last row. Row 25 holds nothing but the status line, and every
// window of the program lies in rows 1 to 24; so the status line's text moves up into row 24
// wherever that row shows only frames or the desktop (the bottom frame of the editor, as
// text-mode programs put their hints into a frame), and the row is shown as it is otherwise.
// The program's screen stays 80 x 25: this is only how the terminal backend presents it.
//
// The rule, cell by cell of row 24 under the text (columns 1 to the last non-blank character
// of row 25): each must be a box-drawing character (code page 437 0xB3 to 0xDA, any
// attribute) or a blank (space, 0 or 0xFF) in the desktop attribute (row 25's) or in the
// attribute of one of row 24's box-drawing characters (a frame's). If all are, the text's
// cells (character and attribute) replace those cells; if any is not, row 24 is shown
// unchanged. An empty status line (row 25 all blanks) leaves row 24 unchanged, so the cells
// under the text come back when the text is cleared.
#pragma once

#include "platform/screen.h"

#include <array>

namespace zeph::platform {

inline constexpr int ShortScreenRows = ScreenRows - 1;

// The cells a 24-row terminal shows in its last row.
std::array<Cell, ScreenCols> ShortScreenBottomRow(const ScreenBuffer& screen);

}  // namespace zeph::platform
