#include "ui/console.h"

#include <algorithm>
#include <cstdlib>

namespace zeph {

using platform::ScreenCols;
using platform::ScreenRows;

void Console::SetWindow(int x1, int y1, int x2, int y2) {
  x1 = std::clamp(x1, 1, ScreenCols);
  x2 = std::clamp(x2, x1, ScreenCols);
  y1 = std::clamp(y1, 1, ScreenRows);
  y2 = std::clamp(y2, y1, ScreenRows);
  x1_ = x1;
  y1_ = y1;
  x2_ = x2;
  y2_ = y2;
  screen_.Cursor.Col = x1_;
  screen_.Cursor.Row = y1_;
}

void Console::GotoXY(int col, int row) {
  if (col < 1 || row < 1 || col > Width() || row > Height()) return;
  screen_.Cursor.Col = x1_ + col - 1;
  screen_.Cursor.Row = y1_ + row - 1;
}

void Console::MoveRows(int x1, int y1, int x2, int y2, int n) {
  x1 = std::clamp(x1, 1, ScreenCols);
  x2 = std::clamp(x2, x1, ScreenCols);
  y1 = std::clamp(y1, 1, ScreenRows);
  y2 = std::clamp(y2, y1, ScreenRows);
  if (n == 0 || std::abs(n) > y2 - y1) return;
  auto move = [&](int r) {
    std::span<platform::Cell> from = screen_.RowCells(r + n, x1, x2);
    std::copy(from.begin(), from.end(), screen_.RowCells(r, x1, x2).begin());
  };
  if (n > 0) {
    for (int r = y1; r <= y2 - n; ++r) move(r);
  } else {
    for (int r = y2; r >= y1 - n; --r) move(r);
  }
  display_.RowsMoved(y1, y2, x1, x2, n);
}

void Console::LineFeed() {
  if (screen_.Cursor.Row < y2_) {
    ++screen_.Cursor.Row;
    return;
  }
  MoveRows(x1_, y1_, x2_, y2_, 1);
  std::ranges::fill(screen_.RowCells(y2_, x1_, x2_), platform::Cell{' ', TextAttr});
}

void Console::WriteChar(std::uint8_t ch) {
  auto& cur = screen_.Cursor;
  switch (ch) {
    case 7: display_.Bell(); return;
    case 8:
      if (cur.Col > x1_) --cur.Col;
      return;
    case 10: LineFeed(); return;
    case 13: cur.Col = x1_; return;
    default: break;
  }
  screen_.At(cur.Col, cur.Row) = platform::Cell{ch, TextAttr};
  if (cur.Col < x2_) {
    ++cur.Col;
  } else {
    cur.Col = x1_;
    LineFeed();
  }
}

void Console::Write(std::string_view text) {
  for (unsigned char c : text) WriteChar(c);
}

void Console::WriteLn(std::string_view text) {
  Write(text);
  WriteChar(13);
  WriteChar(10);
}

void Console::ClrEol() {
  for (int c = screen_.Cursor.Col; c <= x2_; ++c)
    screen_.At(c, screen_.Cursor.Row) = platform::Cell{' ', TextAttr};
}

void Console::ClrScr() {
  for (int r = y1_; r <= y2_; ++r) std::ranges::fill(screen_.RowCells(r, x1_, x2_), platform::Cell{' ', TextAttr});
  screen_.Cursor.Col = x1_;
  screen_.Cursor.Row = y1_;
}

}  // namespace zeph
