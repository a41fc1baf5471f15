#include "editor/editor.h"

#include "core/pstring.h"
#include "editor/file_message.h"
#include "editor/word_chars.h"
#include "ui/ui.h"

#include <algorithm>
#include <new>

namespace zeph {

Editor::Editor(Ui& ui, Settings& settings, ProgramState& state, TextBuffer& text, Hooks& hooks)
    : ui_(ui), settings_(settings), state_(state), text_(text), hooks_(hooks) {}

// The place the editor opens on is handed over in ProgramState: the shell puts a new text's
// cursor at its start, the compiler the column of an error. The editor takes the place when it
// opens and hands it back when it closes; while it runs, only its own place moves.
void Editor::EditWorkFile() {
  TakePlace(state_.CursorLine);
  RunEditor(state_.SourceFileName);
  state_.CursorLine = std::max(CursorLine, 1);
}

std::uint16_t Editor::EditAfterError(std::uint16_t lineNumber) {
  TakePlace(lineNumber);
  RunEditor(state_.ErrorText);
  return static_cast<std::uint16_t>(std::clamp(CursorLine, 1, 65535));
}

void Editor::TakePlace(int line) {
  CursorColumn = std::clamp<int>(state_.CursorColumn, 1, 256);
  CursorRow = std::max<int>(state_.CursorRow, 1);
  CursorLine = std::max(line, 1);
}

void Editor::HandBackPlace() {
  state_.CursorColumn = static_cast<std::int16_t>(std::clamp(CursorColumn, 1, 256));
  state_.CursorRow = static_cast<std::int16_t>(std::max(CursorRow, 1));
}

void Editor::RunEditor(const std::string& title) {
  {
    // Finer mouse steps for the text, the caller's again once the window is closed.
    auto steps = ui_.keys.UseMouseSteps(2, 5);
    ui_.windows.StatusLine("Ende <Esc>,   Help <F1>,  ");
    ui_.windows.OpenTitledBox(1, 4, 80, 24, title);
    EditText(75, 18, true);
    HandBackPlace();
    ui_.windows.CloseWindow();
    ui_.windows.StatusLine("");
  }
  SaveWorkFile();
  state_.TextLoadedFromFile = false;
}

void Editor::SaveWorkFile() {
  // Written whether or not anything changed; the compiler reads it. A failed write is
  // reported and the text stays in memory for another try; the compiler is told, so that it
  // does not take an older work file for the text.
  state_.WorkFileStale = !SaveTextReporting(ui_, text_, WorkFileName(settings_.ProcessorCode));
}

bool Editor::SaveWorkFileOnEnd(std::string& error) {
  error.clear();
  // Outside the editor the work file already holds the text, unless its last write failed.
  if (!CurrentLine && !state_.WorkFileStale) return true;
  if (CurrentLine) StoreLineBuffer();
  state_.WorkFileStale = !text_.SaveText(WorkFileName(settings_.ProcessorCode), error);
  return !state_.WorkFileStale;
}

void Editor::EditText(int width, int height, bool showStatus) {
  Width = width;
  Height = height;
  ShowStatus = showStatus;
  RepeatKey = 0;
  EditCommandsEnabled = true;
  SearchRedraw = true;
  MoveRedraw = true;
  InitEditor();
  do {
    if (ShowStatus) ShowCursorPosition();
    if (text_.AvailableMemory() < LowMemoryLimit) {
      ui_.console.GotoXY(1, 1);
      ui_.console.Write("\x07SpeicherVoll!");
    }
    AdjustScroll(true);
    PlaceCursor();
    EditKey = ReadEditKey(&scan_);
    try {
      Dispatch();
    } catch (const std::bad_alloc&) {
      // Out of memory in the middle of a command: the allocations come before the links
      // change, so the text is whole; the command is dropped and the user warned.
      RepeatKey = 0;
      EditCommandsEnabled = true;
      MoveRedraw = SearchRedraw = true;
      if (!CurrentLine) InitEditor();
      Bell();
      WriteAt1("SpeicherVoll!");
      EditKey = 0;
    }
  } while (EditKey != key::Esc);
  StoreLineBuffer();
  CurrentLine = nullptr;
}

void Editor::InitEditor() {
  ScrollColumn = 0;
  NormalAttr = static_cast<std::uint8_t>(ui_.console.TextAttr & ~0x08);
  ui_.console.TextAttr = NormalAttr;
  TextTop = ShowStatus ? 1 : 0;
  LastCursorRow = ShowStatus ? Height - 2 : Height - 1;
  if (!text_.TextHead) {
    text_.InsertLineAfter(text_.TextHead, "");
    CurrentLine = text_.TextHead;
    CursorColumn = CursorRow = CursorLine = 1;
    ui_.console.ClrScr();
  } else {
    if (CursorColumn >= Width) ScrollColumn = CursorColumn - Width + 1;
    CurrentLine = text_.TextHead;
    int n = 1;
    while (n < CursorLine && CurrentLine->Next) {
      CurrentLine = CurrentLine->Next;
      ++n;
    }
    CursorLine = n;
    if (CursorRow > CursorLine) CursorRow = CursorLine;
    if (CursorRow > LastCursorRow) CursorRow = LastCursorRow;
    DrawAllRows();
  }
  LoadLineBuffer();
  if (ShowStatus) DrawStatusLine();
}

void Editor::StoreLineBuffer() {
  TrimLineBuffer();
  if (CurrentLine && LineBuffer != CurrentLine->Text) text_.SetText(CurrentLine, LineBuffer);
  JoinedTexts.clear();
}

void Editor::TrimLineBuffer() {
  std::size_t n = LineBuffer.size();
  while (n > 0 && LineBuffer[n - 1] == ' ') --n;
  LineBuffer.resize(n);
}

void Editor::PadLineBuffer() {
  if (static_cast<int>(LineBuffer.size()) < CursorColumn - 1)
    LineBuffer.append(static_cast<std::size_t>(CursorColumn - 1) - LineBuffer.size(), ' ');
}

void Editor::Bell() { ui_.console.WriteChar(7); }

void Editor::AdjustScroll(bool storeFirst) {
  if (CursorColumn > ScrollColumn + Width) {
    if (storeFirst) StoreLineBuffer();
    ScrollColumn = CursorColumn - Width;
    DrawAllRows();
  } else if (CursorColumn <= ScrollColumn) {
    if (storeFirst) StoreLineBuffer();
    ScrollColumn = CursorColumn - 1;
    DrawAllRows();
  }
}

void Editor::PlaceCursor() { ui_.console.GotoXY(CursorColumn - ScrollColumn, TextTop + CursorRow); }

// The keys that move the cursor, also while a block position is asked for.
const Editor::KeyCommand Editor::MovementKeys[] = {
    {Ctrl('S'), &Editor::CharLeft},   {Ctrl('D'), &Editor::MoveRight},
    {Ctrl('E'), &Editor::LineUp},     {Ctrl('X'), &Editor::LineDown},
    {Ctrl('R'), &Editor::PageUp},     {Ctrl('C'), &Editor::PageDown},
    {Ctrl('A'), &Editor::WordLeft},   {Ctrl('F'), &Editor::WordRight},
    {Ctrl('W'), &Editor::ScrollDown}, {Ctrl('Z'), &Editor::ScrollUp},
    {Ctrl('Q'), &Editor::QuickCommand},
};

// The other keys of the editor; a character from the space on is typed into the text, and any
// key in neither table does nothing.
const Editor::KeyCommand Editor::CommandKeys[] = {
    {key::Enter, &Editor::NewLine},         {key::Tab, &Editor::Tab},
    {key::Backspace, &Editor::DeleteLeft},  {Ctrl('G'), &Editor::DeleteAtCursor},
    {Ctrl('T'), &Editor::DeleteWord},       {Ctrl('Y'), &Editor::DeleteLine},
    {Ctrl('N'), &Editor::OpenLine},         {Ctrl('V'), &Editor::ToggleOverwrite},
    {Ctrl('P'), &Editor::InsertLiteral},    {Ctrl('K'), &Editor::BlockPrefix},
    {Ctrl('L'), &Editor::RepeatLastSearch}, {0, &Editor::PendingExtendedKey},
};

template <std::size_t N>
bool Editor::RunKey(const KeyCommand (&table)[N], std::uint8_t k) {
  for (const KeyCommand& c : table) {
    if (c.Key == k) {
      (this->*c.Run)();
      return true;
    }
  }
  return false;
}

// True when the key was one of the movement keys.
bool Editor::Movement(std::uint8_t k) { return RunKey(MovementKeys, k); }

void Editor::Dispatch() {
  std::uint8_t k = EditKey;
  if (k >= ' ') {
    InsertCharacter();
    return;
  }
  if (!Movement(k)) RunKey(CommandKeys, k);
}

void Editor::CharLeft() { CursorColumn = std::max(CursorColumn - 1, 1); }

void Editor::OpenLine() {
  RepeatKey = Ctrl('N');
  SplitLine();
}

void Editor::PendingExtendedKey() { ExtendedKey(scan_); }

// Every key the editor reads comes through here. An extended key that the keyboard layer
// does not translate arrives as 0 with its scan code pending; the scan code is taken away at
// once (and handed to the caller that wants it), so that no stray character follows an F-key.
std::uint8_t Editor::ReadEditKey(std::uint8_t* scanCode) {
  std::uint8_t k = ui_.keys.ReadKeyTranslated();
  std::uint8_t sc = 0;
  std::string& pending = ui_.keys.PendingKeys;
  if (k == 0 && !pending.empty()) {
    sc = static_cast<std::uint8_t>(pending[0]);
    pending.erase(0, 1);
  }
  if (scanCode) *scanCode = sc;
  return k;
}

// F1 explains the command the cursor is on (or just behind), else opens the start topic.
static std::string_view WordAt(std::string_view line, int column) {
  auto wordChar = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
  std::size_t at = static_cast<std::size_t>(std::max(column, 1) - 1);
  if (at >= line.size() || !wordChar(line[at])) {
    if (at == 0 || at > line.size() || !wordChar(line[at - 1])) return {};
    --at;
  }
  std::size_t start = at, end = at;
  while (start > 0 && wordChar(line[start - 1])) --start;
  while (end < line.size() && wordChar(line[end])) ++end;
  return line.substr(start, end - start);
}

void Editor::ExtendedKey(std::uint8_t scanCode) {
  if (scanCode == scan::F1)
    ui_.help.ShowCommandHelp(WordAt(LineBuffer, CursorColumn));
  else if (scanCode == scan::F10)
    EditKey = key::Esc;
}

// The second key of ^Q and ^K: letters in either case and as control codes.
static std::uint8_t CommandLetter(std::uint8_t k) {
  if (k >= Ctrl('A') && k <= Ctrl('Z')) return static_cast<std::uint8_t>(k - Ctrl('A') + 'A');
  return UpCase(k);
}

void Editor::ShowPrefix(std::string_view mark) {
  if (!ShowStatus) return;
  ui_.console.GotoXY(1, 1);
  ui_.console.Write(mark);
  PlaceCursor();
}

// The second keys of ^Q; the editing ones only where editing is allowed (not while a block
// position is asked for).
const Editor::LetterCommand Editor::QuickKeys[] = {
    {'R', &Editor::TopOfText, false},      {'C', &Editor::EndOfText, false},
    {'E', &Editor::TopOfWindow, false},    {'X', &Editor::BottomOfWindow, false},
    {'S', &Editor::StartOfLine, false},    {'D', &Editor::EndOfLine, false},
    {'L', &Editor::RestoreLine, true},     {'Y', &Editor::DeleteToEnd, true},
    {'F', &Editor::FindCommand, true},     {'A', &Editor::FindAndReplaceCommand, true},
};

// The second keys of ^K: the ways out of the editor and the block commands.
const Editor::LetterCommand Editor::BlockKeys[] = {
    {'D', &Editor::Leave, false},       {'X', &Editor::Leave, false},
    {'S', &Editor::Leave, false},       {'Q', &Editor::Leave, false},
    {'M', &Editor::Leave, false},       {'Y', &Editor::DeleteBlock, false},
    {'R', &Editor::ReadBlockFile, false}, {'W', &Editor::WriteBlockFile, false},
    {'C', &Editor::CopyBlock, false},   {'V', &Editor::MoveBlock, false},
};

template <std::size_t N>
void Editor::RunLetter(const LetterCommand (&table)[N], std::uint8_t k) {
  std::uint8_t letter = CommandLetter(k);
  for (const LetterCommand& c : table) {
    if (c.Letter == letter) {
      if (!c.Edits || EditCommandsEnabled) (this->*c.Run)();
      return;
    }
  }
}

void Editor::QuickCommand() {
  ShowPrefix("^Q");
  std::uint8_t k = ReadEditKey();
  ShowPrefix("  ");
  RunLetter(QuickKeys, k);
}

void Editor::BlockPrefix() {
  ShowPrefix("^K");
  std::uint8_t k = ReadEditKey();
  RunLetter(BlockKeys, k);
  ShowPrefix("  ");
}

void Editor::Leave() { EditKey = key::Esc; }

void Editor::StartOfLine() { CursorColumn = 1; }

void Editor::EndOfLine() {
  TrimLineBuffer();
  CursorColumn = static_cast<int>(LineBuffer.size()) + 1;
}

void Editor::FindCommand() {
  SearchCommand(true);
  LastSearchWasReplace = false;
}

void Editor::FindAndReplaceCommand() {
  ReplaceCommand(true);
  LastSearchWasReplace = true;
}

void Editor::ToggleOverwrite() {
  Overwrite = !Overwrite;
  if (!ShowStatus) return;
  ui_.console.GotoXY(26 + StatusShift, 1);
  ui_.console.TextAttr = NormalAttr | 0x08;
  ui_.console.Write(ModeWord());
  ui_.console.ClrEol();
  ui_.console.TextAttr = NormalAttr;
}

void Editor::InsertCharacter() {
  if (LineBuffer.size() == MaxStr && LineBuffer.back() == ' ') LineBuffer.pop_back();
  if (LineBuffer.size() == MaxStr || CursorColumn > 255) {
    Bell();
    return;
  }
  PadLineBuffer();
  char ch = static_cast<char>(EditKey);
  if (!Overwrite) {
    Insert(LineBuffer, std::string_view(&ch, 1), CursorColumn);
    DrawTextLine(LineBuffer, CursorColumn, CursorRow);
  } else {
    if (CursorColumn <= static_cast<int>(LineBuffer.size()))
      LineBuffer[static_cast<std::size_t>(CursorColumn - 1)] = ch;
    else
      LineBuffer.push_back(ch);
    int wc = CursorColumn - ScrollColumn;
    if (wc >= 1 && wc <= Width) PutCell(wc, TextTop + CursorRow, EditKey);
  }
  ++CursorColumn;
}

void Editor::JoinNextLine() {
  TextLine* next = CurrentLine->Next;
  if (!next) return;
  if (LineBuffer.size() + next->Text.size() > MaxStr) {
    Bell();
    return;
  }
  JoinedTexts.push_back(next->Text);
  LineBuffer += next->Text;
  DrawTextLine(LineBuffer, CursorColumn, CursorRow);
  text_.RemoveLine(next);
  DrawTextRows(CurrentLine->Next, CursorRow + 1);
}

void Editor::SplitLine() {
  do {
    TextLine* at = CurrentLine;
    text_.InsertLineAfter(at, Copy(LineBuffer, CursorColumn, MaxStr));
    if (CursorColumn <= static_cast<int>(LineBuffer.size()))
      LineBuffer.resize(static_cast<std::size_t>(CursorColumn - 1));
    StoreLineBuffer();
    DrawTextRows(CurrentLine, CursorRow);
  } while (RepeatKey != 0 && Cut());
  RepeatKey = 0;
}

void Editor::NewLine() {
  if (!Overwrite) SplitLine();
  CursorColumn = 1;
  LineDown(false);
}

void Editor::DeleteLeft() {
  if (CursorColumn > 1) {
    --CursorColumn;
    if (static_cast<int>(LineBuffer.size()) >= CursorColumn) {
      Delete(LineBuffer, CursorColumn, 1);
      DrawTextLine(LineBuffer, CursorColumn, CursorRow);
    }
  } else if (CurrentLine->Prev) {
    LineUp(false);
    CursorColumn = static_cast<int>(LineBuffer.size()) + 1;
    JoinNextLine();
  }
}

void Editor::DeleteAtCursor() {
  if (static_cast<int>(LineBuffer.size()) >= CursorColumn) {
    Delete(LineBuffer, CursorColumn, 1);
    DrawTextLine(LineBuffer, CursorColumn, CursorRow);
  } else {
    PadLineBuffer();
    JoinNextLine();
  }
}

void Editor::DeleteWord() {
  int len = static_cast<int>(LineBuffer.size());
  if (CursorColumn > len) {
    PadLineBuffer();
    JoinNextLine();
    return;
  }
  int e = CursorColumn;
  if (IsWordCharacter(At(LineBuffer, e))) {
    while (e <= len && IsWordCharacter(At(LineBuffer, e))) ++e;
  } else {
    ++e;
  }
  while (e <= len && At(LineBuffer, e) == ' ') ++e;
  Delete(LineBuffer, CursorColumn, e - CursorColumn);
  DrawTextLine(LineBuffer, CursorColumn, CursorRow);
}

void Editor::DeleteLine() {
  if (!CurrentLine->Next) {
    LineBuffer.clear();
    StoreLineBuffer();
    DrawTextLine(LineBuffer, ScrollColumn + 1, CursorRow);
  } else {
    RepeatKey = Ctrl('Y');
    bool cut;
    do {
      TextLine* gone = CurrentLine;
      TextLine* next = CurrentLine->Next;
      if (gone == text_.TextHead) text_.TextHead = next;
      text_.RemoveLine(gone);
      CurrentLine = next;
      DrawTextRows(CurrentLine, CursorRow);
      cut = Cut();
    } while (cut && CurrentLine->Next);
    RepeatKey = 0;
    if (cut) {
      // The ^Y that arrived when the last line was reached is a command of its own (it
      // empties that line), as it would be typed slowly.
      ui_.keys.PendingKeys.insert(0, 1, static_cast<char>(Ctrl('Y')));
      DrawAllRows();
    }
  }
  LoadLineBuffer();
  CursorColumn = 1;
}

void Editor::DeleteToEnd() {
  if (static_cast<int>(LineBuffer.size()) >= CursorColumn) {
    LineBuffer.resize(static_cast<std::size_t>(CursorColumn - 1));
    DrawTextLine(LineBuffer, CursorColumn, CursorRow);
  }
}

void Editor::RestoreLine() {
  // The lines a join took in come back first, all made before any link changes.
  std::vector<TextLine*> back;
  try {
    for (const std::string& t : JoinedTexts) back.push_back(text_.NewLine(t));
  } catch (...) {
    for (TextLine* l : back) text_.DisposeLine(l);
    throw;
  }
  TextLine* at = CurrentLine;
  for (TextLine* l : back) {
    l->Prev = at;
    l->Next = at->Next;
    if (at->Next) at->Next->Prev = l;
    at->Next = l;
    at = l;
  }
  LoadLineBuffer();
  TrimLineBuffer();
  DrawTextLine(LineBuffer, ScrollColumn + 1, CursorRow);
  if (!back.empty()) DrawTextRows(CurrentLine->Next, CursorRow + 1);
  if (CursorColumn > static_cast<int>(LineBuffer.size()))
    CursorColumn = static_cast<int>(LineBuffer.size()) + 1;
}

void Editor::Tab() {
  if (CursorColumn < 246) CursorColumn = (CursorColumn / 8 + 1) * 8;
}

void Editor::InsertLiteral() {
  ShowPrefix("^P");
  std::uint8_t scanCode = 0;
  std::uint8_t k = ReadEditKey(&scanCode);
  // An extended key has no character to insert.
  bool extended = k == 0 && scanCode != 0;
  // The control code of the key; line feed, carriage return and the end-of-file mark would
  // break the line or end the text in the file, so they are not inserted.
  std::uint8_t code = k & 0x1F;
  ShowPrefix("  ");
  if (!extended && code != Ctrl('J') && code != Ctrl('M') && code != Ctrl('Z')) {
    EditKey = code;
    InsertCharacter();
  }
  EditKey = 0;
}

}  // namespace zeph
