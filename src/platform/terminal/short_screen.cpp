/*
 * Copies row 24, finds where row 25's text ends, checks the cells beneath and only then overwrites
 * them, so a refusal returns the plain copy.
 */
#include "platform/terminal/short_screen.h"

#include <algorithm>

namespace zeph::platform {
namespace {

bool IsBoxDrawing(std::uint8_t c) { return c >= 0xB3 && c <= 0xDA; }
bool IsBlank(std::uint8_t c) { return c == ' ' || c == 0x00 || c == 0xFF; }

}  // namespace

std::array<Cell, ScreenCols> ShortScreenBottomRow(const ScreenBuffer& screen) {
  std::array<Cell, ScreenCols> row{};
  for (int c = 1; c <= ScreenCols; ++c) row[static_cast<std::size_t>(c - 1)] = screen.At(c, ShortScreenRows);

  int textEnd = 0;
  // Scans from the right: text in columns 3 to 30 gives 30, so the leading blanks are tested and
  // copied too.
  for (int c = ScreenCols; c >= 1 && textEnd == 0; --c)
    if (!IsBlank(screen.At(c, ScreenRows).Char)) textEnd = c;
  if (textEnd == 0) return row;

  // Frame attributes: whatever the box-drawing characters of the row are drawn in.
  bool frameAttr[256] = {};
  // The whole row counts, so a frame piece right of the text also vouches for blanks under it.
  for (const Cell& cell : row)
    if (IsBoxDrawing(cell.Char)) frameAttr[cell.Attr] = true;
  const std::uint8_t desktop = screen.At(1, ScreenRows).Attr;
  const bool background = std::all_of(row.begin(), row.begin() + textEnd, [&](const Cell& cell) {
    return IsBoxDrawing(cell.Char) || (IsBlank(cell.Char) && (cell.Attr == desktop || frameAttr[cell.Attr]));
  });
  if (!background) return row;
  for (int c = 1; c <= textEnd; ++c) row[static_cast<std::size_t>(c - 1)] = screen.At(c, ScreenRows);
  return row;
}

}  // namespace zeph::platform
