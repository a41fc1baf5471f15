// The full-screen source editor: a framed window over the text buffer, control-key commands
// (^Q and ^K prefixes), find and replace, block commands, and the redraw cut that keeps held
// movement keys in step with the keyboard's repeat.
//
// How it is built: one Editor object lives as long as the program. Its public fields are the
// state that survives from one opening to the next (mode, search strings); the private part
// holds one run's state (the line buffer, the scroll column, the window geometry). The command
// families live in their own files: editor.cpp (entries, main loop, key table, line edits),
// editor_screen.cpp (drawing), cursor_moves.cpp, find_replace.cpp and blocks.cpp.
#pragma once

#include "core/hooks.h"
#include "core/settings.h"
#include "core/state.h"
#include "editor/text_buffer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zeph {

struct Ui;

struct SearchFlags {
  bool IgnoreCase = false;  // U
  bool WholeWords = false;  // W
  bool Backwards = false;   // B
  bool Global = false;      // G
  bool NoQuery = false;     // N
};

// Positions of FindText in a line: the last one ending at column `limit` or earlier.
long FindLastBefore(std::string_view pattern, std::string_view text, long limit, bool ignoreCase);

class Editor {
 public:
  Editor(Ui& ui, Settings& settings, ProgramState& state, TextBuffer& text, Hooks& hooks);

  // The Edit entry: edits the text in the window titled with the source file name, then
  // writes the work file.
  void EditWorkFile();
  // After a failed compile: opens on `lineNumber` with the error report as title, writes the
  // work file, and returns the line the cursor was on.
  std::uint16_t EditAfterError(std::uint16_t lineNumber);

  // The program is being ended from outside (hang-up, terminate, the terminal gone), possibly
  // in the middle of an editor run: stores the line being edited and writes the text to the
  // work file as leaving the editor does, but shows nothing and waits for no key. Does nothing
  // when the work file already holds the text. False, with the reason, when the write failed.
  bool SaveWorkFileOnEnd(std::string& error);

  // State that outlives one editor run.
  bool Overwrite = false;
  std::uint8_t RepeatKey = 0;
  bool EditCommandsEnabled = true;
  std::string FindText, ReplaceText, OptionText;  // at most 32 characters each
  SearchFlags SearchOptions;
  bool LastSearchWasReplace = false;
  bool SearchRedraw = true;
  bool MoveRedraw = true;

  // Text rows drawn so far: what the redraw cut saves shows here (benchmarks, tests).
  long RowsDrawn = 0;

  static constexpr int PromptLength = 32;
  static constexpr int FileNameLength = 40;

 private:
  struct BlockPosition {
    TextLine* PosLine = nullptr;
    int PosColumn = 1;
    int PosRow = 1;
    int PosLineNumber = 1;
  };

  // The place from ProgramState (with the line to open on), and the column and row back there.
  void TakePlace(int line);
  void HandBackPlace();
  void RunEditor(const std::string& title);
  // The editor itself, in the active window, from the place taken; saves nothing.
  void EditText(int width, int height, bool showStatus);
  void SaveWorkFile();

  // Screen.
  void PutCell(int windowCol, int windowLine, std::uint8_t ch);
  void DrawTextLine(const std::string& text, int first, int row);
  void DrawTextRows(TextLine* line, int firstRow);
  void DrawAllRows() { DrawTextRows(TopScreenLine(), 1); }
  // Moves the text rows' cells up by n rows (down when n is negative) before the rows are
  // redrawn, so that the terminal can scroll them instead of receiving every row again.
  void ScrollTextRows(int n);
  void DrawStatusLine();
  std::string_view ModeWord() const;
  void ShowCursorPosition();
  void WriteAt1(std::string_view text);
  void ShowPrefix(std::string_view mark);
  void PlaceCursor();
  void AdjustScroll(bool storeFirst);
  TextLine* TopScreenLine() const;
  bool Cut() const { return EditKey != 0; }

  // Set-up and the line buffer.
  void InitEditor();
  void StoreLineBuffer();
  void TrimLineBuffer();
  void PadLineBuffer();
  void LoadLineBuffer() {
    LineBuffer = CurrentLine->Text;
    JoinedTexts.clear();
  }
  void Bell();

  // Key commands. A key is found in a table of keys and the commands they run; a ^Q or ^K
  // command by its second key, a letter (Ctrl with the letter counts as the letter).
  using Command = void (Editor::*)();
  struct KeyCommand {
    std::uint8_t Key;
    Command Run;
  };
  struct LetterCommand {
    char Letter;
    Command Run;
    bool Edits;  // changes the text: not while a block position is asked for
  };
  static const KeyCommand MovementKeys[];
  static const KeyCommand CommandKeys[];
  static const LetterCommand QuickKeys[];
  static const LetterCommand BlockKeys[];
  template <std::size_t N>
  bool RunKey(const KeyCommand (&table)[N], std::uint8_t k);
  template <std::size_t N>
  void RunLetter(const LetterCommand (&table)[N], std::uint8_t k);
  std::uint8_t ReadEditKey(std::uint8_t* scanCode = nullptr);
  void Dispatch();
  void QuickCommand();
  void BlockPrefix();
  void InsertCharacter();
  void JoinNextLine();
  void SplitLine();
  void NewLine();
  void DeleteLeft();
  void DeleteAtCursor();
  void DeleteWord();
  void DeleteLine();
  void DeleteToEnd();
  void RestoreLine();
  void Tab();
  void InsertLiteral();
  void ToggleOverwrite();
  void ExtendedKey(std::uint8_t scanCode);
  void PendingExtendedKey();
  void OpenLine();
  void Leave();
  void FindCommand();
  void FindAndReplaceCommand();

  // Movement.
  void CharLeft();
  void MoveRight();
  // Held, the keys repeat; Enter and the joins move one line without repeating.
  void LineDown(bool repeat);
  void LineUp(bool repeat);
  void LineDown() { LineDown(true); }
  void LineUp() { LineUp(true); }
  void PageUp();
  void PageDown();
  void ScrollDown();
  void ScrollUp();
  void WordRight();
  void WordLeft();
  void TopOfText();
  void EndOfText();
  void TopOfWindow();
  void BottomOfWindow();
  void StartOfLine();
  void EndOfLine();
  bool Movement(std::uint8_t key);
  void FinishRepeat(bool redrawIfCut);

  // Find and replace.
  void ReadPromptText(std::string& text);
  void ReadSearchOptions();
  bool IsWholeWord(const std::string& text, long p) const;
  bool FindNext();
  void SearchCommand(bool ask);
  void ReplaceCommand(bool ask);
  void RepeatLastSearch();
  void NotFound();
  std::uint8_t AskReplace();

  // Blocks.
  void AskBlockPosition(std::string_view prompt, BlockPosition& position);
  void MarkBlock(bool withTarget);
  bool BlockInOrder() const;
  void RestoreFirstRow();
  void CutBlock();
  TextLine* CopyBlockLines();
  // Takes the chain over; refuses it with the bell (and releases it) when a line would grow
  // beyond 255 characters.
  bool InsertLinesAtCursor(TextLine* chain);
  void DeleteBlock();
  void CopyBlock();
  void MoveBlock();
  void WriteBlockFile();
  void ReadBlockFile();
  std::string ReadFileNameLine();

  Ui& ui_;
  Settings& settings_;
  ProgramState& state_;
  TextBuffer& text_;
  Hooks& hooks_;

  // One run's state.
  // The cursor's place: text line and column (from 1) and window row (1 to LastCursorRow). The
  // editor alone moves it while it runs; ProgramState holds it between runs.
  int CursorColumn = 1, CursorRow = 1, CursorLine = 1;
  std::string LineBuffer;
  // Lines joined into LineBuffer since it was last loaded or stored: restoring the line gives
  // them back as lines of their own.
  std::vector<std::string> JoinedTexts;
  TextLine* CurrentLine = nullptr;
  int ScrollColumn = 0;
  int Width = 75, Height = 18;
  bool ShowStatus = true;
  int TextTop = 1;
  int LastCursorRow = 16;
  std::uint8_t EditKey = 0;
  std::uint8_t scan_ = 0;  // scan code of the last untranslated extended key
  std::uint8_t NormalAttr = 0x07;
  int StatusShift = 0;  // columns the status line's words moved right for a long line number
  BlockPosition BlockStart, BlockEnd, BlockTarget;
  bool BlockAborted = false;
};

}  // namespace zeph
