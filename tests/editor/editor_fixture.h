// The editor over the headless machine: a text, scripted keys, then the cells, the text and
// the work file as the user would find them.
#pragma once

#include "editor/editor.h"
#include "editor/text_buffer.h"
#include "ui_fixture.h"

#include <string>
#include <vector>

namespace zeph::testing {

class EditorTest : public UiFixture {
 protected:
  TempDir dir;
  Settings settings;
  ProgramState state;
  TextBuffer text;
  Hooks hooks;
  Editor editor{ui, settings, state, text, hooks};

  void SetLines(const std::vector<std::string>& lines) { text.SetLines(lines); }
  // Places the cursor for the next opening.
  void At(int line, int column, int row) {
    state.CursorLine = static_cast<std::int16_t>(line);
    state.CursorColumn = static_cast<std::int16_t>(column);
    state.CursorRow = static_cast<std::int16_t>(row);
  }
  // Types `keys` (bytes as the keyboard sends them), then Esc, and runs the Edit entry.
  void Edit(const std::string& keys) {
    Keys().Type(keys).Key(key::Esc);
    editor.EditWorkFile();
  }
  std::vector<std::string> Lines() const { return text.Lines(); }
  // Window line n (1 = status line) of the editor, its 75 text columns.
  std::string WinRow(int n) const { return Text(2, 4 + n, 75); }
  // The text row r as shown (window line r + 1), trailing blanks removed.
  std::string Shown(int r) const {
    std::string s = WinRow(r + 1);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  // Runs `check` at this point of the key script, once the editor waits for the next key. The
  // idle looks first let the keys already in the 15-key ring be used up and a redraw that
  // watches the keyboard for a held key run to its end.
  void Check(std::function<void()> check) { Keys().Idle(200).Then(std::move(check)); }
  int Bells() const { return machine.display.Bells; }
  std::string WorkFile() const { return dir.Read("WORK.M35"); }
};

// F3 and F11, which the editor ignores.
inline constexpr std::uint8_t ScanF3 = 0x3D, ScanF11 = 0x85;

// A text of n lines "L1", "L2", ...
inline std::vector<std::string> Numbered(int n) {
  std::vector<std::string> v;
  for (int i = 1; i <= n; ++i) v.push_back("L" + std::to_string(i));
  return v;
}

}  // namespace zeph::testing
