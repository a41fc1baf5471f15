#include "shell/banner.h"

#include "ui/console.h"

#include <string>

namespace zeph {

namespace {

// Letters five rows high; '#' becomes a full block.
const char* const Logo[5] = {
    "#####  #####  ####   #   #",
    "   #   #      #   #  #   #",
    "  #    ####   ####   #####",
    " #     #      #      #   #",
    "#####  #####  #      #   #",
};

void Centre(Console& con, int row, const std::string& text, std::uint8_t attr) {
  con.TextAttr = attr;
  int col = (80 - static_cast<int>(text.size())) / 2 + 1;
  con.GotoXY(col, row);
  con.Write(text);
}

}  // namespace

void DrawBanner(Console& con) {
  // The screen is not cleared: what the command line wrote above (a missing port) stays
  // readable while the banner is up.
  int x = con.WhereX(), y = con.WhereY();
  con.SetWindow(1, 1, 80, 25);
  con.GotoXY(x, y);
  std::uint8_t desktop = con.TextAttr;
  // A framed plate in the middle of the screen.
  const int x1 = 18, x2 = 63, y1 = 5, y2 = 19;
  for (int r = y1; r <= y2; ++r)
    for (int c = x1; c <= x2; ++c) {
      std::uint8_t ch = ' ';
      if (r == y1 || r == y2) ch = 0xCD;
      if (c == x1 || c == x2) ch = 0xBA;
      if (r == y1 && c == x1) ch = 0xC9;
      if (r == y1 && c == x2) ch = 0xBB;
      if (r == y2 && c == x1) ch = 0xC8;
      if (r == y2 && c == x2) ch = 0xBC;
      con.CellAt(c, r) = {ch, 0x3E};
    }
  for (int i = 0; i < 5; ++i) {
    std::string line = Logo[i];
    for (auto& ch : line)
      if (ch == '#') ch = static_cast<char>(0xDB);
    Centre(con, y1 + 2 + i, line, 0x31);
  }
  Centre(con, y1 + 9, "Entwicklungssystem f\x81r das BRIX-System", 0x30);
  Centre(con, y1 + 10, "8048 \xFA 8051 \xFA 80535", 0x30);
  Centre(con, y1 + 12, "Version 1.0", 0x30);
  con.TextAttr = desktop;
  con.GotoXY(x, y);
}

}  // namespace zeph
