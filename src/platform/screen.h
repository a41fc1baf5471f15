// The 80 x 25 text screen: cells of (code page 437 character, attribute byte) and the cursor.
// The program writes cells; a Display backend shows them (a real terminal, or nothing in tests).
#pragma once

#include <array>
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zeph::platform {

inline constexpr int ScreenCols = 80;
inline constexpr int ScreenRows = 25;

struct Cell {
  std::uint8_t Char = ' ';
  std::uint8_t Attr = 0x07;  // background in the high nibble, foreground in the low nibble
  bool operator==(const Cell&) const = default;
};

struct CursorState {
  int Col = 1;                  // screen column 1..80
  int Row = 1;                  // screen row 1..25
  std::uint8_t Start = 6;       // scan lines of the cursor shape
  std::uint8_t End = 7;
  // A start line with bit 5 set (0x20, 0xFF) switches the cursor off, as on the PC.
  bool Visible() const { return (Start & 0x20) == 0; }
  bool operator==(const CursorState&) const = default;
};

class ScreenBuffer {
 public:
  // Screen coordinates from 1; anything outside the screen reads a blank and ignores writes.
  Cell& At(int col, int row) {
    if (col < 1 || col > ScreenCols || row < 1 || row > ScreenRows) {
      scratch_ = Cell{};
      return scratch_;
    }
    return cells_[static_cast<std::size_t>((row - 1) * ScreenCols + (col - 1))];
  }
  const Cell& At(int col, int row) const {
    static const Cell blank{};
    if (col < 1 || col > ScreenCols || row < 1 || row > ScreenRows) return blank;
    return cells_[static_cast<std::size_t>((row - 1) * ScreenCols + (col - 1))];
  }
  // The cells of one row from column x1 to x2, cut to the screen: the windows save, restore,
  // clear and move whole stretches of a row, which a check per cell made the most of their cost.
  std::span<Cell> RowCells(int row, int x1, int x2) {
    x1 = std::max(x1, 1);
    x2 = std::min(x2, ScreenCols);
    if (row < 1 || row > ScreenRows || x1 > x2) return {};
    return {cells_.data() + (row - 1) * ScreenCols + (x1 - 1), static_cast<std::size_t>(x2 - x1 + 1)};
  }
  std::array<Cell, ScreenCols * ScreenRows>& Cells() { return cells_; }
  const std::array<Cell, ScreenCols * ScreenRows>& Cells() const { return cells_; }

  // The characters of one row (1..25), for tests and diagnostics.
  std::string RowText(int row) const {
    std::string s;
    for (int c = 1; c <= ScreenCols; ++c) s.push_back(static_cast<char>(At(c, row).Char));
    return s;
  }

  CursorState Cursor;

 private:
  std::array<Cell, ScreenCols * ScreenRows> cells_{};
  Cell scratch_{};
};

// Shows a ScreenBuffer. Present() is called whenever the program is about to wait (for a key or
// a pause); a backend sends only what changed since the last call.
class Display {
 public:
  virtual ~Display() = default;
  virtual void Present(const ScreenBuffer& screen) = 0;
  virtual void Bell() = 0;
  // True when only a monochrome scheme can be shown (no colours, or NO_COLOR is set).
  virtual bool Monochrome() const = 0;
  // Lines shown beside the 80 x 25 screen when the terminal has room (the board panel);
  // backends without spare room ignore them.
  virtual void ShowPanel(const std::vector<std::string>& lines) { (void)lines; }
  // Told after the program moved the cells of rows top..bottom (columns left..right) up by n
  // rows (down when n is negative), before it presents them: a terminal that can scroll a band
  // of rows then moves them itself instead of receiving every row again. Only a hint: what is
  // shown is always the presented cells.
  virtual void RowsMoved(int top, int bottom, int left, int right, int n) {
    (void)top, (void)bottom, (void)left, (void)right, (void)n;
  }
};

}  // namespace zeph::platform
