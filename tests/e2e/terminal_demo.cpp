// A small program on the terminal backend alone, for the end-to-end checks of the backend in
// a real terminal: a desktop with a framed bar, the codes of the keys typed last, the mouse
// counters, and the board panel beside the screen. q ends it; any other key is shown.
#include "platform/terminal/terminal_backend.h"

#include <cstdio>
#include <string>

using namespace zeph::platform;

namespace {

void Write(ScreenBuffer& s, int col, int row, const std::string& text, std::uint8_t attr) {
  for (std::size_t i = 0; i < text.size(); ++i)
    s.At(col + static_cast<int>(i), row) = Cell{static_cast<std::uint8_t>(text[i]), attr};
}

void Frame(ScreenBuffer& s, int x1, int y1, int x2, int y2, std::uint8_t attr) {
  for (int x = x1; x <= x2; ++x) s.At(x, y1) = s.At(x, y2) = Cell{0xCD, attr};
  for (int y = y1; y <= y2; ++y) s.At(x1, y) = s.At(x2, y) = Cell{0xBA, attr};
  s.At(x1, y1) = Cell{0xC9, attr};
  s.At(x2, y1) = Cell{0xBB, attr};
  s.At(x1, y2) = Cell{0xC8, attr};
  s.At(x2, y2) = Cell{0xBC, attr};
}

}  // namespace

int main() {
  if (int status = RequireTerminal(); status != 0) return status;
  TerminalBackend t;
  ScreenBuffer s;
  for (Cell& c : s.Cells()) c = Cell{' ', 0x17};
  Frame(s, 1, 1, 80, 3, 0x3E);
  for (int x = 2; x <= 79; ++x) s.At(x, 2) = Cell{' ', 0x30};
  Write(s, 4, 2, "Demo  Gr\x81\xE1" "e  \x84\x94\x81\x8E\x99\x9A", 0x30);
  Write(s, 2, 5, t.Monochrome() ? "mono" : "colour", 0x1F);
  s.Cursor.Col = 2;
  s.Cursor.Row = 7;
  t.ShowPanel({"Board", "\xe2\x97\x8f lamp"});
  std::string keys;
  long mx = 0, my = 0;
  int left = 0, right = 0;
  KeyRing ring;
  for (;;) {
    char line[80];
    std::snprintf(line, sizeof line, "mouse %ld %ld  left %d right %d", mx, my, left, right);
    Write(s, 2, 6, std::string(line) + std::string(40, ' '), 0x17);
    Write(s, 2, 7, ("keys" + keys + std::string(78, ' ')).substr(0, 78), 0x17);
    t.Present(s);
    t.Pump(ring, 55);
    std::int16_t dx = 0, dy = 0;
    t.ReadMotion(dx, dy);
    mx += dx;
    my += dy;
    left += t.PressCount(0);
    right += t.PressCount(1);
    RawKey k;
    while (ring.Pop(k)) {
      if (k.Char == 'q') return 0;
      char code[16];
      std::snprintf(code, sizeof code, " %02X:%02X", k.Char, k.Scan);
      keys += code;
      if (keys.size() > 60) keys.erase(0, keys.size() - 60);
    }
  }
}
