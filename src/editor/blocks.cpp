// Block commands of ^K: delete, copy, move, write to a file, read a file in. There are no
// lasting block marks: each command asks for the start, the end and (copy, move) the target
// on the status line, then acts at once. ^U at any question abandons the command.
#include "editor/editor.h"

#include "core/pstring.h"
#include "editor/file_message.h"
#include "platform/files.h"
#include "ui/ui.h"

#include <algorithm>

namespace zeph {

void Editor::AskBlockPosition(std::string_view prompt, BlockPosition& position) {
  ui_.console.TextAttr = NormalAttr | 0x08;
  ui_.console.GotoXY(1, 1);
  ui_.console.Write("  ");
  ui_.console.Write(prompt);
  ui_.console.Write(" <RETURN>");
  ui_.console.ClrEol();
  ui_.console.TextAttr = NormalAttr;
  std::uint8_t k;
  do {
    AdjustScroll(true);
    PlaceCursor();
    k = ReadEditKey();
    Movement(k);
  } while (k != key::Enter && k != Ctrl('U'));
  BlockAborted = k == Ctrl('U');
  position = BlockPosition{CurrentLine, CursorColumn, CursorRow, CursorLine};
}

void Editor::MarkBlock(bool withTarget) {
  StoreLineBuffer();
  EditCommandsEnabled = false;
  AskBlockPosition("Blockanfang", BlockStart);
  if (!BlockAborted) AskBlockPosition("Blockende", BlockEnd);
  if (!BlockAborted && withTarget) AskBlockPosition("Neue Position", BlockTarget);
  EditCommandsEnabled = true;
}

bool Editor::BlockInOrder() const {
  return BlockStart.PosLineNumber < BlockEnd.PosLineNumber ||
         (BlockStart.PosLineNumber == BlockEnd.PosLineNumber &&
          BlockStart.PosColumn < BlockEnd.PosColumn);
}

// Whether a chain fits into a line of `length` characters at `column` as InsertLinesAtCursor
// puts it there: `first` and `last` are the lengths of the chain's first and last lines (the
// same line when `single`). The line is padded up to the column before the insertion.
static bool ChainFits(std::size_t length, int column, std::size_t first, std::size_t last,
                      bool single) {
  std::size_t head = static_cast<std::size_t>(column - 1);
  if (single) return std::max(length, head) + first <= MaxStr;
  std::size_t rest = length > head ? length - head : 0;
  return head + first <= MaxStr && last + rest <= MaxStr;
}

// The start line's text before the block followed by the end line's text after it: what is
// left of a block of several lines once it is taken out.
static std::string JoinedAround(const std::string& start, int startColumn, const std::string& end,
                                int endColumn) {
  return Copy(start, 1, startColumn - 1) + Copy(end, endColumn, MaxStr);
}

void Editor::CutBlock() {
  if (BlockStart.PosLine == BlockEnd.PosLine) {
    Delete(LineBuffer, BlockStart.PosColumn, BlockEnd.PosColumn - BlockStart.PosColumn);
    CursorColumn = BlockStart.PosColumn;
    DrawTextLine(LineBuffer, CursorColumn, CursorRow);
    return;
  }
  TextLine* start = BlockStart.PosLine;
  TextLine* end = BlockEnd.PosLine;
  std::string joined =
      JoinedAround(start->Text, BlockStart.PosColumn, end->Text, BlockEnd.PosColumn);
  if (joined.size() > MaxStr) {
    // What stays around the block would not fit on one line: nothing is deleted.
    Bell();
    return;
  }
  text_.SetText(start, std::move(joined));
  TextLine* gone = start->Next;
  TextLine* after = end->Next;
  end->Next = nullptr;
  start->Next = after;
  if (after) after->Prev = start;
  CurrentLine = nullptr;  // it was the end line, released now
  text_.FreeText(gone);
  CursorLine = BlockStart.PosLineNumber;
  CursorColumn = BlockStart.PosColumn;
  CursorRow = BlockStart.PosRow;
  InitEditor();
}

TextLine* Editor::CopyBlockLines() {
  TextLine* chain = nullptr;
  const std::string& first = BlockStart.PosLine->Text;
  if (BlockStart.PosLine == BlockEnd.PosLine) {
    text_.InsertLineAfter(chain, Copy(first, BlockStart.PosColumn,
                                      BlockEnd.PosColumn - BlockStart.PosColumn));
    return chain;
  }
  text_.InsertLineAfter(chain, Copy(first, BlockStart.PosColumn, MaxStr));
  TextLine* head = chain;
  for (TextLine* l = BlockStart.PosLine->Next; l && l != BlockEnd.PosLine; l = l->Next) {
    // With the heap nearly used up the middle lines are left out rather than risk the text.
    if (text_.AvailableMemory() <= LowMemoryLimit) break;
    text_.InsertLineAfter(chain, l->Text);
  }
  text_.InsertLineAfter(chain, Copy(BlockEnd.PosLine->Text, 1, BlockEnd.PosColumn - 1));
  return head;
}

bool Editor::InsertLinesAtCursor(TextLine* chain) {
  // A line that would grow beyond 255 characters refuses the whole insertion rather than
  // lose its end. Trailing spaces do not count: storing the line drops them anyway.
  TrimLineBuffer();
  TextLine* last = chain;
  while (last->Next) last = last->Next;
  if (!ChainFits(LineBuffer.size(), CursorColumn, chain->Text.size(), last->Text.size(),
                 !chain->Next)) {
    text_.FreeText(chain);
    Bell();
    return false;
  }
  PadLineBuffer();
  if (!chain->Next) {
    Insert(LineBuffer, chain->Text, CursorColumn);
    text_.DisposeLine(chain);
    DrawTextLine(LineBuffer, CursorColumn, CursorRow);
    return true;
  }
  // Every new text is built before the first link changes, so that running out of memory
  // cannot leave half a chain in the text.
  TextLine* second = chain->Next;
  std::string lastText = last->Text + Copy(LineBuffer, CursorColumn, MaxStr);
  std::string head = Cutted(Copy(LineBuffer, 1, CursorColumn - 1) + chain->Text);
  last->Next = CurrentLine->Next;
  if (last->Next) last->Next->Prev = last;
  CurrentLine->Next = second;
  second->Prev = CurrentLine;
  text_.SetText(last, std::move(lastText));
  LineBuffer = std::move(head);
  chain->Next = nullptr;
  text_.DisposeLine(chain);
  if (MoveRedraw) {
    StoreLineBuffer();
    DrawTextRows(CurrentLine, CursorRow);
  }
  return true;
}

void Editor::DeleteBlock() {
  MarkBlock(false);
  if (!BlockAborted && BlockInOrder()) CutBlock();
  RestoreFirstRow();
}

void Editor::CopyBlock() {
  MarkBlock(true);
  if (!BlockAborted && BlockInOrder()) InsertLinesAtCursor(CopyBlockLines());
  RestoreFirstRow();
}

void Editor::MoveBlock() {
  MarkBlock(true);
  if (BlockAborted || !BlockInOrder()) {
    RestoreFirstRow();
    return;
  }
  TextLine* start = BlockStart.PosLine;
  TextLine* end = BlockEnd.PosLine;
  const bool oneLine = start == end;
  if (!oneLine && CursorLine >= BlockStart.PosLineNumber && CursorLine <= BlockEnd.PosLineNumber) {
    RestoreFirstRow();
    return;
  }
  const int sc = BlockStart.PosColumn, ec = BlockEnd.PosColumn;
  const bool sameLine = oneLine && CurrentLine == start;
  // Moving a block to where it already stands (its start, inside it, or just after it)
  // leaves the line as it is.
  if (sameLine && CursorColumn >= sc && CursorColumn <= ec) {
    RestoreFirstRow();
    return;
  }
  std::string joined = JoinedAround(start->Text, sc, end->Text, ec);
  // Every line the move makes must fit, or nothing is moved: the line left around the block,
  // and the target line with the block in it (measured as InsertLinesAtCursor will).
  std::size_t first = oneLine ? Copy(start->Text, sc, ec - sc).size()
                              : Copy(start->Text, sc, MaxStr).size();
  std::size_t last = oneLine ? first : Copy(end->Text, 1, ec - 1).size();
  int column = sameLine && CursorColumn > ec ? CursorColumn - (ec - sc) : CursorColumn;
  TrimLineBuffer();
  std::size_t target = sameLine ? joined.size() : LineBuffer.size();
  if (joined.size() > MaxStr || !ChainFits(target, column, first, last, oneLine)) {
    Bell();
    RestoreFirstRow();
    return;
  }
  // The new texts and the chain's first line are made before the text is touched.
  TextLine* chain = nullptr;
  if (!oneLine) {
    text_.InsertLineAfter(chain, Copy(start->Text, BlockStart.PosColumn, MaxStr));
    std::string endText = Copy(end->Text, 1, BlockEnd.PosColumn - 1);
    TextLine* inner = start->Next;
    TextLine* after = end->Next;
    text_.SetText(end, std::move(endText));
    text_.SetText(start, std::move(joined));
    start->Next = after;
    if (after) after->Prev = start;
    end->Next = nullptr;
    chain->Next = inner;
    inner->Prev = chain;
  } else {
    text_.InsertLineAfter(chain, Copy(start->Text, sc, ec - sc));
    text_.SetText(start, std::move(joined));
    CursorColumn = column;
  }
  LoadLineBuffer();
  MoveRedraw = false;
  InsertLinesAtCursor(chain);
  MoveRedraw = true;
  StoreLineBuffer();
  if (CursorLine > BlockEnd.PosLineNumber) {
    int d = BlockEnd.PosLineNumber - BlockStart.PosLineNumber;
    CursorLine -= d;
    CursorRow = d < CursorRow ? CursorRow - d : 1;
  }
  InitEditor();
}

std::string Editor::ReadFileNameLine() {
  // The console's ordinary line input: echoed, Backspace takes back, Esc erases, Enter ends.
  Console& con = ui_.console;
  std::string entry;
  const int startX = con.WhereX(), startY = con.WhereY();
  for (;;) {
    std::uint8_t k = ReadEditKey();
    if (k == key::Enter) break;
    if (k == key::Backspace) {
      if (!entry.empty()) {
        entry.pop_back();
        con.Write("\x08 \x08");
      }
    } else if (k == key::Esc) {
      while (!entry.empty()) {
        entry.pop_back();
        con.Write("\x08 \x08");
      }
      con.GotoXY(startX, startY);
    } else if (k >= ' ') {
      // A name is never cut to fit: that would write or read a file the user did not name.
      if (entry.size() < static_cast<std::size_t>(FileNameLength)) {
        entry.push_back(static_cast<char>(k));
        con.WriteChar(k);
      } else {
        Bell();
      }
    }
  }
  con.Write("\r\n");
  if (con.WhereY() != 2) {
    StoreLineBuffer();
    DrawAllRows();
  }
  return entry;
}

void Editor::WriteBlockFile() {
  MarkBlock(false);
  if (!BlockAborted && BlockInOrder()) {
    WriteAt1("Datei zum Schreiben: ");
    std::string name = ReadFileNameLine();
    if (!name.empty()) {
      const std::string& first = BlockStart.PosLine->Text;
      std::string bytes;
      if (BlockStart.PosLine == BlockEnd.PosLine) {
        bytes = Copy(first, BlockStart.PosColumn, BlockEnd.PosColumn - BlockStart.PosColumn);
      } else {
        bytes = Copy(first, BlockStart.PosColumn, MaxStr) + "\r\n";
        for (TextLine* l = BlockStart.PosLine->Next; l && l != BlockEnd.PosLine; l = l->Next)
          bytes += l->Text + "\r\n";
        bytes += Copy(BlockEnd.PosLine->Text, 1, BlockEnd.PosColumn - 1);
      }
      std::string error;
      if (!platform::WriteFileReplacing(name, bytes, error)) {
        ShowFileError(ui_, "Block nicht geschrieben:", name, error);
        PlaceCursor();
      }
    }
  }
  RestoreFirstRow();
}

void Editor::ReadBlockFile() {
  StoreLineBuffer();
  TextLine* chain = nullptr;
  for (;;) {
    WriteAt1("Datei zum Lesen: ");
    std::string name = ReadFileNameLine();
    if (name.empty()) break;
    std::string error;
    if (platform::FileExists(name) && text_.LoadChain(name, chain, error)) break;
  }
  if (chain) {
    LoadLineBuffer();
    InsertLinesAtCursor(chain);
  }
  RestoreFirstRow();
}

}  // namespace zeph
