// Cursor movement between lines and words, paging and scrolling. The vertical commands repeat
// while their key is held: a redraw cut short by the same key (EditKey left non-zero by
// DrawTextRows) means "take the next step now", and the picture is completed at the end.
#include "editor/editor.h"

#include "core/pstring.h"
#include "editor/word_chars.h"
#include "ui/ui.h"

namespace zeph {

void Editor::FinishRepeat(bool redrawIfCut) {
  // Read before RepeatKey is cleared, because the redraw below must run with no repeat key set, so
  // that another held key cannot cut it short.
  bool cut = Cut();
  RepeatKey = 0;
  LoadLineBuffer();
  if (redrawIfCut && cut) DrawAllRows();
}

// Right stops at column 255; a cursor that typing took to column 256 stays there.
void Editor::MoveRight() {
  if (CursorColumn < 255) ++CursorColumn;
}

// `repeat` is false where another command moves "as ^X does" (Enter, word right): then no key
// waiting in the ring is taken as a repetition.
void Editor::LineDown(bool repeat) {
  if (!CurrentLine->Next) return;
  RepeatKey = repeat ? Ctrl('X') : 0;
  // Must run while CurrentLine is still the edited line, since the buffer is stored into whatever
  // CurrentLine points to.
  StoreLineBuffer();
  TextLine* top = TopScreenLine();
  do {
    if (CursorRow == LastCursorRow) {
      ScrollTextRows(1);
      // The line that comes into view is drawn first; the redraw from the top is skipped when the
      // next step is already due, and FinishRepeat makes up for it.
      DrawTextRows(CurrentLine->Next, CursorRow);
      top = top->Next;
      if (!Cut()) DrawTextRows(top, 1);
    } else {
      ++CursorRow;
      // Nothing was drawn here, so a key code left over in EditKey must not pass for a repetition:
      // without a scroll the loop takes one step.
      EditKey = 0;
    }
    CurrentLine = CurrentLine->Next;
    ++CursorLine;
  } while (Cut() && CurrentLine->Next);
  FinishRepeat(true);
}

void Editor::LineUp(bool repeat) {
  if (!CurrentLine->Prev) return;
  RepeatKey = repeat ? Ctrl('E') : 0;
  StoreLineBuffer();
  TextLine* top = TopScreenLine();
  do {
    if (CursorRow == 1) {
      // Not null: on row 1 the top line is CurrentLine, and the loop runs only while that has a
      // predecessor.
      top = top->Prev;
      ScrollTextRows(-1);
      DrawTextRows(top, 1);
    } else {
      --CursorRow;
      EditKey = 0;
    }
    CurrentLine = CurrentLine->Prev;
    --CursorLine;
  } while (Cut() && CurrentLine->Prev);
  FinishRepeat(true);
}

void Editor::PageUp() {
  if (CursorLine == 1) return;
  RepeatKey = Ctrl('R');
  StoreLineBuffer();
  do {
    int n = CursorLine > LastCursorRow ? LastCursorRow : CursorLine;
    for (int i = 1; i < n && CurrentLine->Prev; ++i) {
      CurrentLine = CurrentLine->Prev;
      --CursorLine;
    }
    // The row may not exceed the line number, or the window would begin above the first line.
    if (CursorLine < CursorRow) CursorRow = CursorLine;
    DrawAllRows();
  } while (EditKey == Ctrl('R'));
  FinishRepeat(false);
}

void Editor::PageDown() {
  if (!CurrentLine->Next) return;
  RepeatKey = Ctrl('C');
  StoreLineBuffer();
  do {
    for (int i = 1; i < LastCursorRow && CurrentLine->Next; ++i) {
      CurrentLine = CurrentLine->Next;
      ++CursorLine;
    }
    // On reaching the last line the cursor goes to the top row, so that line stands first in the
    // window.
    if (!CurrentLine->Next) CursorRow = 1;
    DrawAllRows();
  } while (EditKey == Ctrl('C'));
  FinishRepeat(false);
}

void Editor::ScrollDown() {
  StoreLineBuffer();
  TextLine* top = TopScreenLine();
  if (!top->Prev) return;
  RepeatKey = Ctrl('W');
  do {
    // The cursor keeps its text line by moving down a row with it; only from the last row does it
    // change to the previous line.
    if (CursorRow < LastCursorRow) {
      ++CursorRow;
    } else {
      CurrentLine = CurrentLine->Prev;
      --CursorLine;
    }
    top = top->Prev;
    ScrollTextRows(-1);
    DrawTextRows(top, 1);
  } while (Cut() && top->Prev);
  FinishRepeat(true);
}

void Editor::ScrollUp() {
  StoreLineBuffer();
  TextLine* top = TopScreenLine();
  // Scrolling ends when the cursor is on the last line, whatever its row; this also guarantees
  // that top has a successor.
  if (!CurrentLine->Next) return;
  RepeatKey = Ctrl('Z');
  do {
    if (CursorRow > 1) {
      --CursorRow;
    } else {
      CurrentLine = CurrentLine->Next;
      ++CursorLine;
    }
    top = top->Next;
    ScrollTextRows(1);
    DrawTextRows(top, 1);
  } while (Cut() && CurrentLine->Next);
  FinishRepeat(true);
}

void Editor::WordRight() {
  if (static_cast<int>(LineBuffer.size()) < CursorColumn) {
    if (!CurrentLine->Next) return;
    LineDown(false);
    CursorColumn = 1;
    // A line starting with a word character, or an empty one, is the destination; otherwise the
    // leading separators are skipped below.
    if (LineBuffer.empty() || IsWordCharacter(At(LineBuffer, 1))) return;
  }
  // Taken only now, because LineDown may have loaded another line.
  int len = static_cast<int>(LineBuffer.size());
  while (CursorColumn <= len && IsWordCharacter(At(LineBuffer, CursorColumn))) ++CursorColumn;
  while (CursorColumn <= len && !IsWordCharacter(At(LineBuffer, CursorColumn))) ++CursorColumn;
}

void Editor::WordLeft() {
  int len = static_cast<int>(LineBuffer.size());
  if (len < CursorColumn) CursorColumn = len + 1;
  --CursorColumn;
  while (CursorColumn > 0 && !IsWordCharacter(At(LineBuffer, CursorColumn))) --CursorColumn;
  // Column 0 means no word was found to the left, so the cursor goes behind the end of the
  // previous line.
  if (CursorColumn == 0) {
    if (CurrentLine->Prev) {
      LineUp(false);
      CursorColumn = static_cast<int>(LineBuffer.size()) + 1;
    } else {
      CursorColumn = 1;
    }
    return;
  }
  while (CursorColumn > 0 && IsWordCharacter(At(LineBuffer, CursorColumn))) --CursorColumn;
  // The loop stopped one column before the word: in "ab  cd", column 5 runs down to 0 and ends at
  // 1.
  ++CursorColumn;
}

void Editor::TopOfText() {
  StoreLineBuffer();
  CurrentLine = text_.TextHead;
  LoadLineBuffer();
  CursorColumn = CursorRow = CursorLine = 1;
  ScrollColumn = 0;
  DrawTextRows(text_.TextHead, 1);
}

void Editor::EndOfText() {
  StoreLineBuffer();
  while (CurrentLine->Next) {
    CurrentLine = CurrentLine->Next;
    ++CursorLine;
    if (CursorRow < LastCursorRow) ++CursorRow;
  }
  LoadLineBuffer();
  TrimLineBuffer();
  CursorColumn = static_cast<int>(LineBuffer.size()) + 1;
  // Same formula as AdjustScroll, applied before drawing to spare a second redraw: column 100 at
  // width 75 gives 25.
  if (CursorColumn > ScrollColumn + Width) ScrollColumn = CursorColumn - Width;
  DrawAllRows();
}

void Editor::TopOfWindow() {
  StoreLineBuffer();
  TextLine* top = TopScreenLine();
  CurrentLine = top;
  CursorLine = CursorLine - CursorRow + 1;
  CursorRow = 1;
  LoadLineBuffer();
}

void Editor::BottomOfWindow() {
  StoreLineBuffer();
  while (CurrentLine->Next && CursorRow < LastCursorRow) {
    CurrentLine = CurrentLine->Next;
    ++CursorRow;
    ++CursorLine;
  }
  LoadLineBuffer();
}

}  // namespace zeph
