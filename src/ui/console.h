// Console output on the 80 x 25 cells: a current output rectangle with its own cursor, a
// current text attribute, and writing that wraps and scrolls inside the rectangle. Every screen
// of the program draws through this or directly on the cells.
#pragma once

#include "platform/screen.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace zeph {

class Console {
 public:
  Console(platform::ScreenBuffer& screen, platform::Display& display)
      : screen_(screen), display_(display) {}

  platform::ScreenBuffer& Screen() { return screen_; }
  platform::Cell& CellAt(int col, int row) { return screen_.At(col, row); }
  std::span<platform::Cell> RowCells(int row, int x1, int x2) { return screen_.RowCells(row, x1, x2); }

  // The output rectangle in screen coordinates, inclusive; clamped to the screen. The cursor
  // goes to its top-left cell.
  void SetWindow(int x1, int y1, int x2, int y2);
  int WinX1() const { return x1_; }
  int WinY1() const { return y1_; }
  int WinX2() const { return x2_; }
  int WinY2() const { return y2_; }
  int Width() const { return x2_ - x1_ + 1; }
  int Height() const { return y2_ - y1_ + 1; }

  // Cursor inside the rectangle, from 1. Positions outside the rectangle are ignored.
  void GotoXY(int col, int row);
  int WhereX() const { return screen_.Cursor.Col - x1_ + 1; }
  int WhereY() const { return screen_.Cursor.Row - y1_ + 1; }

  // Writes at the cursor in TextAttr. 13 returns to column 1, 10 goes down a line, 8 steps
  // back, 7 rings the bell (never drawn); everything else is drawn as its glyph. The end of a
  // line wraps, and the bottom line scrolls the rectangle up.
  void Write(std::string_view text);
  void WriteChar(std::uint8_t c);
  void WriteLn(std::string_view text = {});
  void ClrEol();
  void ClrScr();
  // Moves the cells of the screen rectangle (x1, y1)-(x2, y2) up by n rows (down when n is
  // negative); the rows that come free keep what they had. The display is told, so that a
  // terminal can scroll instead of being sent every moved row.
  void MoveRows(int x1, int y1, int x2, int y2, int n);
  void Bell() { display_.Bell(); }

  std::uint8_t TextAttr = 0x07;

 private:
  void LineFeed();
  platform::ScreenBuffer& screen_;
  platform::Display& display_;
  int x1_ = 1, y1_ = 1, x2_ = platform::ScreenCols, y2_ = platform::ScreenRows;
};

}  // namespace zeph
