#include "ui/windows.h"

#include "platform/files.h"

#include <algorithm>

namespace zeph {

using platform::Cell;
using platform::ScreenCols;
using platform::ScreenRows;

Windows::Windows(Console& console) : console_(console) {
  auto base = std::make_unique<WindowRecord>();
  base->TextAttr = console_.TextAttr;
  table_[0] = std::move(base);
}

void Windows::SaveState() {
  WindowRecord& w = *table_[static_cast<std::size_t>(active_)];
  w.CursorX = static_cast<std::uint8_t>(console_.WhereX());
  w.CursorY = static_cast<std::uint8_t>(console_.WhereY());
  w.TextAttr = console_.TextAttr;
}

void Windows::Activate(int n) {
  WindowRecord& w = *table_[static_cast<std::size_t>(n)];
  console_.TextAttr = w.TextAttr;
  if (w.FrameAttr != 0)
    console_.SetWindow(w.X1 + 1, w.Y1 + 1, w.X2 - 1, w.Y2 - 1);
  else
    console_.SetWindow(w.X1, w.Y1, w.X2, w.Y2);
  console_.GotoXY(w.CursorX, w.CursorY);
}

static int VisibleLength(std::string_view title) {
  int v = 0;
  for (unsigned char c : title)
    if (c >= 32) ++v;
  return v;
}

void Windows::DrawFrame(const WindowRecord& w) {
  std::uint8_t attr = w.FrameAttr;
  int v = VisibleLength(w.Title);
  int s = w.X1 + (w.X2 - w.X1 - v) / 2;
  auto put = [&](int c, int r, std::uint8_t ch) { console_.CellAt(c, r) = Cell{ch, attr}; };
  put(w.X1, w.Y1, w.Chars[0]);
  for (int c = w.X1 + 1; c <= s; ++c) put(c, w.Y1, w.Chars[4]);
  for (int c = s + v + 1; c <= w.X2 - 1; ++c) put(c, w.Y1, w.Chars[4]);
  put(w.X2, w.Y1, w.Chars[1]);
  for (int r = w.Y1 + 1; r <= w.Y2 - 1; ++r) {
    put(w.X1, r, w.Chars[6]);
    put(w.X2, r, w.Chars[7]);
  }
  put(w.X1, w.Y2, w.Chars[2]);
  for (int c = w.X1 + 1; c <= w.X2 - 1; ++c) put(c, w.Y2, w.Chars[5]);
  put(w.X2, w.Y2, w.Chars[3]);
  int col = s + 1;
  for (unsigned char ch : w.Title) {
    if (ch < 16) attr = ch;
    else if (ch < 32) attr = static_cast<std::uint8_t>((ch - 16) * 16);
    else put(col++, w.Y1, ch);
  }
}

void Windows::OpenWindow(int x1, int y1, int x2, int y2, std::uint8_t attr,
                         std::uint8_t frameAttr, const FrameChars& chars,
                         std::string_view title) {
  if (top_ >= MaxWindows) return;  // the stack is full; the caller's window simply does not open
  int m = frameAttr != 0 ? 2 : 0;
  x1 = std::max(x1, 1);
  y1 = std::max(y1, 1);
  x1 = std::min(x1, ScreenCols - m);
  y1 = std::min(y1, ScreenRows - m);
  x2 = std::min(x2, ScreenCols);
  y2 = std::min(y2, ScreenRows);
  x2 = std::max(x2, x1 + m);
  y2 = std::max(y2, y1 + m);
  std::string t;
  if (frameAttr != 0) {
    // A file name in the title shows a stand-in for what code page 437 cannot draw.
    t = Cutted(platform::ShownName(title));
    if (VisibleLength(t) > x2 - x1 - 1) t.assign(static_cast<std::size_t>(x2 - x1 - 1), '*');
  }
  if (top_ != active_) SelectWindow(top_);
  SaveState();
  ++active_;
  auto w = std::make_unique<WindowRecord>();
  w->X1 = static_cast<std::uint8_t>(x1);
  w->Y1 = static_cast<std::uint8_t>(y1);
  w->X2 = static_cast<std::uint8_t>(x2);
  w->Y2 = static_cast<std::uint8_t>(y2);
  w->Title = t;
  w->FrameAttr = frameAttr;
  w->Chars = chars;
  w->TextAttr = attr;
  w->CursorX = 1;
  w->CursorY = 1;
  w->SavedCells.reserve(static_cast<std::size_t>((x2 - x1 + 1) * (y2 - y1 + 1)));
  // The corners were brought onto the screen above, so every row gives its whole width.
  for (int r = y1; r <= y2; ++r) {
    std::span<const Cell> row = console_.RowCells(r, x1, x2);
    w->SavedCells.insert(w->SavedCells.end(), row.begin(), row.end());
  }
  if (frameAttr != 0) DrawFrame(*w);
  table_[static_cast<std::size_t>(active_)] = std::move(w);
  Activate(active_);
  console_.ClrScr();
  top_ = active_;
}

void Windows::OpenStyledWindow(int x1, int y1, int x2, int y2, const WindowStyle& s) {
  OpenWindow(x1, y1, x2, y2, s.TextAttr, s.FrameAttr, s.Chars, s.Title);
}

void Windows::OpenTitledBox(int x1, int y1, int x2, int y2, std::string_view title) {
  OpenWindow(x1, y1, x2, y2, 0x07, 0x0F, DoubleFrame, title);
}

void Windows::OpenBox(int x1, int y1, int x2, int y2) {
  OpenWindow(x1, y1, x2, y2, 0x07, 0x0F, DoubleFrame, "");
}

void Windows::CloseWindow() {
  if (top_ == 0) return;
  if (top_ != active_) SelectWindow(top_);
  WindowRecord& w = *table_[static_cast<std::size_t>(top_)];
  auto saved = w.SavedCells.begin();
  for (int r = w.Y1; r <= w.Y2; ++r) {
    std::span<Cell> row = console_.RowCells(r, w.X1, w.X2);
    std::copy_n(saved, row.size(), row.begin());
    saved += static_cast<std::ptrdiff_t>(row.size());
  }
  table_[static_cast<std::size_t>(top_)].reset();
  --active_;
  Activate(active_);
  top_ = active_;
}

void Windows::Swap(std::vector<Cell>& work, int k) {
  WindowRecord& w = *table_[static_cast<std::size_t>(k)];
  std::size_t i = 0;
  for (int r = w.Y1; r <= w.Y2; ++r)
    for (int c = w.X1; c <= w.X2; ++c) {
      Cell& cell = work[static_cast<std::size_t>((r - 1) * ScreenCols + (c - 1))];
      std::swap(cell, w.SavedCells[i++]);
    }
}

void Windows::SelectWindow(int n) {
  if (n < 0 || n > top_) return;
  SaveState();
  auto& cells = console_.Screen().Cells();
  std::vector<Cell> work(cells.begin(), cells.end());
  int w = active_, t = top_;
  if (w == 0) {
    for (int k = 1; k <= t; ++k) Swap(work, k);
  } else if (w < t) {
    Swap(work, w);
    for (int k = t; k >= w + 1; --k) Swap(work, k);
    for (int k = w; k <= t; ++k) Swap(work, k);
  }
  if (n == 0) {
    for (int k = t; k >= 1; --k) Swap(work, k);
  } else if (n < t) {
    for (int k = t; k >= n; --k) Swap(work, k);
    for (int k = n + 1; k <= t; ++k) Swap(work, k);
    Swap(work, n);
  }
  active_ = n;
  std::copy(work.begin(), work.end(), cells.begin());
  Activate(n);
}

void Windows::FocusWindow(int n) {
  if (n < 0 || n > top_) return;
  SaveState();
  active_ = n;
  Activate(n);
}

void Windows::StatusLine(std::string_view text) {
  int was = active_;
  FocusWindow(0);
  console_.GotoXY(1, 25);
  console_.Write(Cutted(text, 80));
  console_.ClrEol();
  FocusWindow(was);
}

void Windows::CloseAll() {
  while (top_ > 0) CloseWindow();
}

long FindFrom(std::string_view pattern, std::string_view text, long start, bool ignoreCase) {
  long lp = static_cast<long>(pattern.size()), lt = static_cast<long>(text.size());
  if (start < 1) start = 1;
  if (start > lt - lp + 1) return 0;
  if (lp == 0) return start;
  auto fold = [&](unsigned char c) { return ignoreCase ? UpCase(c) : c; };
  for (long p = start; p <= lt - lp + 1; ++p) {
    long i = 0;
    while (i < lp && fold(static_cast<unsigned char>(text[static_cast<std::size_t>(p - 1 + i)])) ==
                         fold(static_cast<unsigned char>(pattern[static_cast<std::size_t>(i)])))
      ++i;
    if (i == lp) return p;
  }
  return 0;
}

}  // namespace zeph
