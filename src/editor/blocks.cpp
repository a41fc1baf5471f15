// Block commands of ^K: delete, copy, move, write to a file, read a file in. There are no
// lasting block marks: each command asks for the start, the end and (copy, move) the target
// on the status line, then acts at once. ^U at any question abandons the command.
#include "editor/editor.h"

#include "core/pstring.h"
#include "editor/file_message.h"
#include "platform/files.h"
#include "ui/ui.h"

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
  } while (k != 13 && k != 21);
  BlockAborted = k == 21;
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

void Editor::CutBlock() {
  if (BlockStart.PosLine == BlockEnd.PosLine) {
    Delete(LineBuffer, BlockStart.PosColumn, BlockEnd.PosColumn - BlockStart.PosColumn);
    CursorColumn = BlockStart.PosColumn;
    DrawTextLine(LineBuffer, CursorColumn, CursorRow);
    return;
  }
  TextLine* start = BlockStart.PosLine;
  TextLine* end = BlockEnd.PosLine;
  text_.SetText(start, Copy(start->Text, 1, BlockStart.PosColumn - 1) +
                           Copy(end->Text, BlockEnd.PosColumn, MaxStr));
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

void Editor::InsertLinesAtCursor(TextLine* chain) {
  PadLineBuffer();
  if (!chain->Next) {
    Insert(LineBuffer, chain->Text, CursorColumn);
    text_.DisposeLine(chain);
    DrawTextLine(LineBuffer, CursorColumn, CursorRow);
    return;
  }
  // Every new text is built before the first link changes, so that running out of memory
  // cannot leave half a chain in the text.
  TextLine* second = chain->Next;
  TextLine* last = second;
  while (last->Next) last = last->Next;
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
  // The new texts and the chain's first line are made before the text is touched.
  std::string joined = Cutted(Copy(start->Text, 1, BlockStart.PosColumn - 1) +
                              Copy(end->Text, BlockEnd.PosColumn, MaxStr));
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
    text_.InsertLineAfter(chain, Copy(start->Text, BlockStart.PosColumn,
                                      BlockEnd.PosColumn - BlockStart.PosColumn));
    text_.SetText(start, std::move(joined));
    if (CurrentLine == start && CursorColumn > BlockEnd.PosColumn)
      CursorColumn -= BlockEnd.PosColumn - BlockStart.PosColumn;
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
    if (k == 13) break;
    if (k == 8) {
      if (!entry.empty()) {
        entry.pop_back();
        con.Write("\x08 \x08");
      }
    } else if (k == 27) {
      while (!entry.empty()) {
        entry.pop_back();
        con.Write("\x08 \x08");
      }
      con.GotoXY(startX, startY);
    } else if (k >= 32 && entry.size() < 127) {
      entry.push_back(static_cast<char>(k));
      con.WriteChar(k);
    }
  }
  con.Write("\r\n");
  if (con.WhereY() != 2) {
    StoreLineBuffer();
    DrawAllRows();
  }
  return entry.substr(0, FileNameLength);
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
