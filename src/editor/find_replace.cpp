// Find (^QF), find and replace (^QA) and their repetition (^L). The prompts use the status
// line; the search text, replacement and options stay for the rest of the run.
#include "editor/editor.h"

#include "core/pstring.h"
#include "editor/word_chars.h"
#include "ui/ui.h"
#include "ui/windows.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace zeph {

long FindLastBefore(std::string_view pattern, std::string_view text, long limit, bool ignoreCase) {
  if (limit <= 0) return 0;
  long len = static_cast<long>(pattern.size());
  long found = 0;
  for (long p = FindFrom(pattern, text, 1, ignoreCase); p > 0;
       p = FindFrom(pattern, text, p + 1, ignoreCase)) {
    if (p + len - 1 > limit) break;  // later occurrences end later still
    found = p;
  }
  return found;
}

// The length of a line once storing it has dropped its trailing spaces.
static std::size_t TrimmedLength(const std::string& s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

void Editor::ReadPromptText(std::string& text) {
  Console& con = ui_.console;
  std::uint8_t k = ReadEditKey();
  // A first key that edits or ends a line leaves the text empty: the command is not done.
  if (k == Ctrl('G') || k == key::Backspace || k == Ctrl('J') || k == key::Enter || k == Ctrl('Z')) {
    text.clear();
    return;
  }
  // ^R first takes the last text up again to go on with.
  if (k != Ctrl('R')) text.assign(1, static_cast<char>(k));
  con.Write(text);
  while (static_cast<int>(text.size()) < PromptLength) {
    k = ReadEditKey();
    if (k == key::Enter) break;
    if (k >= ' ') {
      text.push_back(static_cast<char>(k));
      con.WriteChar(k);
    } else if (k == key::Backspace && !text.empty()) {
      text.pop_back();
      con.Write("\x08 \x08");
    }
  }
  if (con.WhereY() != 1) {
    StoreLineBuffer();
    DrawAllRows();
  }
}

void Editor::ReadSearchOptions() {
  WriteAt1("Options: ");
  ReadPromptText(OptionText);
  SearchOptions = SearchFlags{};
  for (unsigned char c : OptionText) {
    switch (UpCase(c)) {
      case 'U': SearchOptions.IgnoreCase = true; break;
      case 'W': SearchOptions.WholeWords = true; break;
      case 'B': SearchOptions.Backwards = true; break;
      case 'G': SearchOptions.Global = true; break;
      case 'N': SearchOptions.NoQuery = true; break;
      default: break;
    }
  }
}

bool Editor::IsWholeWord(const std::string& text, long p) const {
  if (p <= 0) return false;
  if (!SearchOptions.WholeWords) return true;
  long after = p + static_cast<long>(FindText.size());
  if (p > 1 && IsWordCharacter(At(text, p - 1))) return false;
  if (after <= static_cast<long>(text.size()) && IsWordCharacter(At(text, after))) return false;
  return true;
}

bool Editor::FindNext() {
  StoreLineBuffer();
  TextLine* line = CurrentLine;
  int number = CursorLine, row = CursorRow;
  long p = CursorColumn;
  const bool back = SearchOptions.Backwards, fold = SearchOptions.IgnoreCase;
  if (back) --p;
  bool accepted = false;
  while (line && !accepted) {
    if (!back) {
      p = FindFrom(FindText, line->Text, p, fold);
      if (p == 0) {
        p = 1;
        line = line->Next;
        ++number;
        ++row;
      } else if (!IsWholeWord(line->Text, p)) {
        ++p;
      } else {
        accepted = true;
      }
    } else {
      p = FindLastBefore(FindText, line->Text, p, fold);
      if (p == 0) {
        line = line->Prev;
        p = 255;
        --number;
        if (row > 1) --row;
      } else if (!IsWholeWord(line->Text, p)) {
        --p;
      } else {
        accepted = true;
      }
    }
  }
  if (!accepted) return false;
  CursorColumn = static_cast<int>(p);
  CursorRow = std::min(row, LastCursorRow);
  CurrentLine = line;
  CursorLine = number;
  LoadLineBuffer();
  if (CursorColumn > ScrollColumn + Width)
    ScrollColumn = CursorColumn - Width;
  else if (CursorColumn <= ScrollColumn)
    ScrollColumn = CursorColumn - 1;
  if (SearchRedraw) DrawAllRows();
  return true;
}

void Editor::NotFound() {
  WriteAt1("Suchbegriff nicht gefunden <ESC> ");
  while (ReadEditKey() != key::Esc) {
  }
}

void Editor::RestoreFirstRow() {
  if (ShowStatus) {
    DrawStatusLine();
  } else {
    // The prompt was written over text row 1.
    StoreLineBuffer();
    DrawTextLine(TopScreenLine()->Text, ScrollColumn + 1, 1);
  }
}

void Editor::SearchCommand(bool ask) {
  bool search = true;
  if (ask) {
    WriteAt1("Suchen: ");
    ReadPromptText(FindText);
    if (FindText.empty()) search = false;
    else ReadSearchOptions();
  }
  // An empty search text (^L before anything was searched) finds nothing to do.
  if (search && !FindText.empty()) {
    bool found = FindNext();
    if (!found) NotFound();
    else if (!SearchOptions.Backwards) CursorColumn += static_cast<int>(FindText.size());
  }
  RestoreFirstRow();
}

std::uint8_t Editor::AskReplace() {
  WriteAt1("Ersetzen (J/N)? ");
  long polls = 0;
  bool onMatch = false;
  for (;;) {
    if (ui_.keys.KeyPressed()) {
      std::uint8_t k = UpCase(ReadEditKey());
      if (k == 'J' || k == 'N' || k == Ctrl('U')) {
        ui_.console.GotoXY(17, 1);
        return k;
      }
      continue;
    }
    // After a while the cursor blinks between the match and the question, so the user sees
    // which occurrence is meant. Each poll rests a millisecond instead of spinning.
    ++polls;
    bool want = polls > 2000 && ((polls - 2000) / 1000) % 2 == 0;
    if (want != onMatch || polls == 1) {
      onMatch = want;
      if (onMatch) PlaceCursor();
      else ui_.console.GotoXY(17, 1);
    }
    ui_.keys.Delay(1);
  }
}

void Editor::ReplaceCommand(bool ask) {
  if (ask) {
    WriteAt1("Suchen: ");
    ReadPromptText(FindText);
    if (FindText.empty()) {
      SearchRedraw = true;
      StoreLineBuffer();
      DrawAllRows();
      if (ShowStatus) DrawStatusLine();
      return;
    }
    WriteAt1("Ersetzen durch: ");
    ReadPromptText(ReplaceText);
    ReadSearchOptions();
  }
  bool stopped = false;
  if (!FindText.empty()) {
    const SearchFlags& o = SearchOptions;
    // A replace through the whole text without questions is one change: should a line grow
    // beyond 255 characters, every line goes back to what it was before the command. So the
    // lines are kept as they were before their first replacement.
    const bool whole = o.Global && o.NoQuery;
    std::vector<std::pair<TextLine*, std::string>> before;
    TextLine* startLine = CurrentLine;
    const int startColumn = CursorColumn, startRow = CursorRow, startNumber = CursorLine;
    const int startScroll = ScrollColumn;
    if (o.Global) {
      if (o.Backwards) EndOfText();
      else TopOfText();
    }
    bool found = FindNext();
    SearchRedraw = true;
    if (!found) NotFound();
    while (found) {
      std::uint8_t answer = 0;
      if (!o.NoQuery) {
        answer = AskReplace();
      } else if (ui_.keys.KeyPressed()) {
        answer = ReadEditKey();
        SearchRedraw = false;
      }
      if (answer == Ctrl('U')) {
        stopped = true;
        break;
      }
      bool replace = o.NoQuery || answer == 'J';
      std::string replaced;
      if (replace) {
        replaced = LineBuffer;
        Delete(replaced, CursorColumn, static_cast<long>(FindText.size()));
        Insert(replaced, ReplaceText, CursorColumn, std::string::npos);
      }
      if (replace && TrimmedLength(replaced) > MaxStr) {
        // Refused rather than cut, so the line keeps its end; a question answered J goes on
        // as if it had been N.
        Bell();
        if (whole) {
          StoreLineBuffer();
          for (auto& [line, text] : before) text_.SetText(line, std::move(text));
          CurrentLine = startLine;
          CursorColumn = startColumn;
          CursorRow = startRow;
          CursorLine = startNumber;
          ScrollColumn = startScroll;
          LoadLineBuffer();
          stopped = true;
          break;
        }
        replace = false;
        answer = 'N';
      }
      if (replace) {
        if (whole && (before.empty() || before.back().first != CurrentLine))
          before.emplace_back(CurrentLine, CurrentLine->Text);
        LineBuffer = Cutted(replaced);
        if (!o.Backwards)
          CursorColumn = std::min(CursorColumn + static_cast<int>(ReplaceText.size()), 256);
        if (SearchRedraw) DrawTextLine(LineBuffer, ScrollColumn + 1, CursorRow);
      } else if (answer == 'N') {
        if (!o.Backwards) CursorColumn = std::min(CursorColumn + 1, 256);
      }
      found = o.Global ? FindNext() : false;
    }
    if (!stopped && o.Global) {
      if (o.Backwards) TopOfText();
      else EndOfText();
    }
  }
  SearchRedraw = true;
  StoreLineBuffer();
  DrawAllRows();
  if (ShowStatus) DrawStatusLine();
}

void Editor::RepeatLastSearch() {
  if (LastSearchWasReplace) ReplaceCommand(false);
  else SearchCommand(false);
}

}  // namespace zeph
