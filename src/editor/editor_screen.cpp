// Drawing the editor window. Text rows are written straight into the screen cells, a whole
// row per call; the terminal is only updated when the program waits, so a redraw that the
// redraw cut abandons costs the terminal nothing.
#include "editor/editor.h"

#include "ui/ui.h"

#include <cstdio>

namespace zeph {

void Editor::PutCell(int windowCol, int windowLine, std::uint8_t ch) {
  platform::Cell& cell = ui_.console.CellAt(ui_.console.WinX1() + windowCol - 1,
                                            ui_.console.WinY1() + windowLine - 1);
  // Control characters show as their letter in red, the rest light cyan on black.
  if (ch < 32)
    cell = platform::Cell{static_cast<std::uint8_t>(ch + 64), 0x04};
  else
    cell = platform::Cell{ch, 0x0B};
}

void Editor::DrawTextLine(const std::string& text, int first, int row) {
  int last = ScrollColumn + Width;
  if (first > last) first = last;
  if (first <= ScrollColumn) first = ScrollColumn + 1;
  int line = TextTop + row;
  int x0 = ui_.console.WinX1() - 1 - ScrollColumn;
  int y = ui_.console.WinY1() + line - 1;
  int len = static_cast<int>(text.size());
  for (int k = first; k <= last; ++k) {
    platform::Cell& cell = ui_.console.CellAt(x0 + k, y);
    if (k > len) {
      cell = platform::Cell{' ', 0x0B};
    } else {
      auto ch = static_cast<std::uint8_t>(text[static_cast<std::size_t>(k - 1)]);
      cell = ch < 32 ? platform::Cell{static_cast<std::uint8_t>(ch + 64), 0x04}
                     : platform::Cell{ch, 0x0B};
    }
  }
}

void Editor::DrawTextRows(TextLine* line, int firstRow) {
  static const std::string empty;
  bool watch = RepeatKey != 0;
  for (int r = firstRow; r <= LastCursorRow + 1; ++r) {
    // A held-down command key cuts the redraw short: the command takes its next step at once
    // and draws the complete picture only when the key is let go.
    // Only a look at the keyboard: the screen is shown once the command is done, not per row.
    if (watch && ui_.keys.KeyWaiting()) {
      std::uint8_t k = ui_.keys.ReadKeyTranslated();
      if (k == RepeatKey) {
        EditKey = k;
        return;
      }
      // Any other key ends the repetition and is kept for the main loop: typed-ahead keys
      // (a fast typist, a paste, a terminal that delivers keys in bursts) are never lost.
      ui_.keys.PendingKeys.insert(0, 1, static_cast<char>(k));
      watch = false;
    }
    DrawTextLine(line ? line->Text : empty, ScrollColumn + 1, r);
    ++RowsDrawn;
    if (line) line = line->Next;
  }
  EditKey = 0;
}

void Editor::ScrollTextRows(int n) {
  const int x1 = ui_.console.WinX1(), x2 = x1 + Width - 1;
  const int y1 = ui_.console.WinY1() + TextTop, y2 = y1 + LastCursorRow;
  ui_.console.MoveRows(x1, y1, x2, y2, n);
}

TextLine* Editor::TopScreenLine() const {
  TextLine* top = CurrentLine;
  for (int r = CursorRow; r > 1 && top && top->Prev; --r) top = top->Prev;
  return top;
}

void Editor::WriteAt1(std::string_view text) {
  ui_.console.GotoXY(1, 1);
  ui_.console.Write(text);
  ui_.console.ClrEol();
}

// The line number has five places before "Spalte". A longer number moves the rest of the
// status line to the right (keeping a blank before "Spalte"), so that no word is written over
// and no digit is left behind when the number shrinks again.
static int StatusShiftFor(int line) {
  int digits = 1;
  for (int n = line; n >= 10; n /= 10) ++digits;
  return digits > 5 ? digits - 4 : 0;
}

std::string_view Editor::ModeWord() const {
  return Overwrite ? "\x9A" "berschreiben" : "Einf\x81gen";
}

void Editor::DrawStatusLine() {
  StatusShift = StatusShiftFor(CursorLine);
  std::string words = "   Zeile      ";
  words.append(static_cast<std::size_t>(StatusShift), ' ');
  words += "Spalte     ";
  words += ModeWord();
  ui_.console.TextAttr = NormalAttr | 0x08;
  ui_.console.GotoXY(1, 1);
  ui_.console.Write(words);
  ui_.console.ClrEol();
  ui_.console.TextAttr = NormalAttr;
}

void Editor::ShowCursorPosition() {
  if (StatusShiftFor(CursorLine) != StatusShift) DrawStatusLine();
  char buf[16];
  ui_.console.TextAttr = NormalAttr;
  std::snprintf(buf, sizeof buf, "%-5d", CursorLine);
  ui_.console.GotoXY(10, 1);
  ui_.console.Write(buf);
  std::snprintf(buf, sizeof buf, "%-3d", CursorColumn);
  ui_.console.GotoXY(22 + StatusShift, 1);
  ui_.console.Write(buf);
}

}  // namespace zeph
