// The compile driver on the headless screen: the compile window with the source echo and the
// address at column 40, quiet and paced compiles, a key that halts the display, the error
// report and the editor hook, the listing, and the Compile pull-down.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>

#include "compiler/compiler.h"
#include "compiler/translator.h"
#include "core/pstring.h"
#include "ui_fixture.h"

namespace zeph {
namespace {

// Strips the blanks that pad a screen row on the right, so that the row can be compared with a
// text of any length.
std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

using testing::TempDir;
using testing::UiFixture;

class CompilerDriver : public UiFixture {
 protected:
  // The table has three kinds of template: NAME1 puts a word of the source in place of XX, NAME2
  // is one fixed unit, and BAD holds a unit that is no hex number. With start page 0 the first
  // unit goes to 0050, which is 80; the code lengths below build on that.
  void SetUp() override {
    settings.StartPage = 0;
    settings.TableFile = "TEST.TAB";
    dir.Write("TEST.TAB", "NAME1 74 XX\r\nName2 E4 ; comment\r\nBAD 0G\r\n");
    state.SourceFileName = "PROG.M35";
    state.TextLoadedFromFile = true;
    hooks.EditAfterError = [this] { ++editorOpened; };
    hooks.SaveCodeFile = [this] { ++saved; };
    compiler.LoadCommandTable();
  }
  std::string Shown(int row) const { return machine.display.Shown.RowText(row); }

  TempDir dir;
  Settings settings;
  ProgramState state;
  CodeImage image;
  Hooks hooks;
  // Declared after the members it is built from, since members are initialised in order of
  // declaration. SetUp and the tests change settings, state and hooks later on, and the compiler
  // has to see those changes.
  Compiler compiler{ui, settings, state, image, hooks};
  int editorOpened = 0;
  int saved = 0;
};

TEST_F(CompilerDriver, QuietCompileShowsEchoAddressAndUnitsWithoutPauses) {
  // The last line has no line end and must still compile. The spellings name1 here and Name2 in
  // the table must match without regard to case.
  dir.Write("PROG.M35", "; a comment line\r\nname1 A5H\r\nNAME2");
  state.QuietCompile = true;
  state.SourceEdited = true;
  compiler.CompileSource();
  EXPECT_EQ(machine.clock.NowMs(), 0u) << "no pauses when quiet";
  EXPECT_EQ(state.ErrorCode, 0);
  EXPECT_FALSE(state.SourceEdited);
  EXPECT_EQ(editorOpened, 0);
  // The length counts from address 0: three units, 74 A5 E4, from 80 on make 83.
  EXPECT_EQ(image.CodeLength, 83);
  EXPECT_EQ(image.Bytes[80], 0x74);
  // The last screen shown: the window over rows 4 to 24, its text from column 2; no listing.
  EXPECT_NE(Shown(4).find("PROG.M35"), std::string::npos);
  EXPECT_EQ(Shown(5).substr(1, 16), "; a comment line");
  // A comment yields no units, so the next line shows the same address; its two units then move
  // the third line to 0052.
  EXPECT_EQ(Shown(5).substr(40, 9), "  0050   ");
  EXPECT_EQ(Shown(6).substr(1, 9), "name1 A5H");
  EXPECT_EQ(Shown(6).substr(40, 14), "  0050   74A5 ");
  EXPECT_EQ(Shown(7).substr(40, 12), "  0052   E4 ");
  EXPECT_EQ(ui.windows.TopWindow(), 0) << "the window is closed again";
}

TEST_F(CompilerDriver, PacedCompilePausesAndShowsTheListing) {
  dir.Write("PROG.M35", "NAME1 1\r\nNAME2\r\n");
  state.QuietCompile = false;
  compiler.CompileSource();
  EXPECT_EQ(state.ErrorCode, 0);
  // 50 ms after each of the three lines (the last one is empty), 1000 ms after the report,
  // 2000 ms with the listing.
  EXPECT_EQ(machine.clock.NowMs(), 3u * 50 + 1000 + 2000);
  // The listing has replaced the echo. Each row holds 16 units and 0000 is on row 8, so 0050 comes
  // five rows later, on row 13.
  EXPECT_EQ(Shown(5).substr(1, 10), std::string(10, ' '));
  EXPECT_EQ(Shown(6).substr(1, 56), "        00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ");
  EXPECT_EQ(Shown(8).substr(1, 56), "  0000  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ");
  EXPECT_EQ(Shown(13).substr(1, 17), "  0050  74 01 E4 ");
}

TEST_F(CompilerDriver, AKeyHaltsTheDisplayUntilTheNextKey) {
  dir.Write("PROG.M35", "NAME2\r\nNAME2\r\n");
  state.QuietCompile = true;
  std::string line5, line6;
  // The first key halts the compile, the callback looks at the screen during the halt, and the
  // second key lets it go on. The rows must be copied inside the callback, because after the
  // compile the second line has been read too.
  Keys().Type("x").Then([&] {
    line5 = ui.screen.RowText(5);
    line6 = ui.screen.RowText(6);
  }).Type("y");
  compiler.CompileSource();
  EXPECT_EQ(line5.substr(1, 5), "NAME2");
  EXPECT_EQ(line5.substr(40, 11), "  0050   E4");
  EXPECT_EQ(line6.substr(1, 5), "     ") << "the second line is not read while halted";
  EXPECT_EQ(image.CodeLength, 82);
  EXPECT_TRUE(Keys().Empty());
}

TEST_F(CompilerDriver, ErrorReportOpensTheEditorOnTheLine) {
  dir.Write("PROG.M35", "NAME2\r\nNAME2\r\nGIBTSNICHT\r\nNAME2\r\n");
  state.QuietCompile = true;
  state.SourceEdited = true;
  compiler.CompileSource();
  EXPECT_EQ(state.ErrorCode, ErrUnknownCommand);
  EXPECT_EQ(compiler.LineNumber(), 3);
  EXPECT_EQ(state.ErrorText, "Fehler 1 in Zeile 3 :Befehl unbekannt ");
  EXPECT_EQ(editorOpened, 1);
  EXPECT_TRUE(state.SourceEdited) << "a failed compile leaves the flag";
  EXPECT_EQ(Shown(8).substr(1, 38), "Fehler 1 in Zeile 3 :Befehl unbekannt ") << "report under the last line";
  EXPECT_EQ(Shown(8).find("NAME2"), std::string::npos) << "line 4 is not shown";
  // CodeEnd is the address of the last unit, not one past it: the two good lines fill 80 and 81.
  EXPECT_EQ(image.CodeEnd, 81);
}

// The editor opens with the cursor on the word the error is about, not at column 1.
TEST_F(CompilerDriver, TheEditorOpensOnTheOffendingWord) {
  // Columns count from 1. In the last case the tab is column 1, NAME1 takes 2 to 6, and blank,
  // tab, blank take 7 to 9, so 300 starts at 10. A missing value points past one blank: NAME1 ends
  // at 5, which gives 7.
  struct Case {
    const char* source;
    int line, column;
  } cases[] = {
      {"NAME2\r\n   GIBTSNICHT 5\r\n", 2, 4},     // unknown command: its first column
      {"NAME2\r\nNAME1   0FFH\r\n", 2, 9},         // refused value: the value's column
      {"NAME1\r\n", 1, 7},                         // missing value: behind the last word
      {"\tNAME1 \t 300 ; zu gross\r\n", 1, 10},    // tabs count as columns of the line
  };
  for (const auto& c : cases) {
    dir.Write("PROG.M35", c.source);
    state.CursorColumn = 1;
    int columnSeen = 0;
    // Replaces the counting hook of SetUp and notes the column at the moment the editor would
    // open.
    hooks.EditAfterError = [&] { columnSeen = state.CursorColumn; };
    state.QuietCompile = true;
    compiler.CompileSource();
    EXPECT_GT(state.ErrorCode, 0) << c.source;
    EXPECT_EQ(compiler.LineNumber(), c.line) << c.source;
    EXPECT_EQ(columnSeen, c.column) << c.source;
  }
}

// Accepted code that cannot be what was meant: after the listing, how many and which.
TEST_F(CompilerDriver, WarningsFollowTheListing) {
  dir.Write("PROG.M35", "NAME1 1 2\r\nNAME2\r\nNAME2 7\r\n");
  state.QuietCompile = false;
  compiler.CompileSource();
  EXPECT_EQ(state.ErrorCode, 0);
  std::vector<std::string> rows;
  for (int row = 5; row <= 23; ++row) rows.push_back(Shown(row).substr(1, 78));
  // With position 0, rfind can match only at the start of the row, which makes this a prefix test.
  auto at = std::find_if(rows.begin(), rows.end(), [](const std::string& r) { return r.rfind("2 Warnungen", 0) == 0; });
  ASSERT_NE(at, rows.end()) << "no count of warnings after the listing";
  // The search ends at the warning count, so a listing below it would not be found. The surplus
  // words 2 and 7 must leave no units in it.
  EXPECT_NE(std::find_if(rows.begin(), at, [](const std::string& r) { return r.rfind("  0050  74 01 E4 E4", 0) == 0; }), at)
      << "the listing comes first";
  ASSERT_LT(at + 2, rows.end());
  // The literal is split because a hex escape takes in all hex digits that follow, and the b of
  // the next part is one.
  EXPECT_EQ(Trimmed(*(at + 1)), "Zeile 1: NAME1 nimmt 1 Wort: \"2\" wird nicht \x81" "bersetzt");
  EXPECT_EQ(Trimmed(*(at + 2)), "Zeile 3: NAME2 nimmt kein Wort: \"7\" wird nicht \x81" "bersetzt");
}

// The template of BAD is accepted when the table is loaded; the error comes on the line that uses
// it.
TEST_F(CompilerDriver, NonHexTemplateUnitIsError7OnItsLine) {
  dir.Write("PROG.M35", "NAME2\r\nBAD\r\n");
  state.QuietCompile = true;
  compiler.CompileSource();
  EXPECT_EQ(state.ErrorCode, ErrBadValue);
  EXPECT_EQ(state.ErrorText, "Fehler 7 in Zeile 2 :Unerlaubter Wert ");
}

TEST_F(CompilerDriver, WorkFileWhenTheTextIsNotFromAFile) {
  dir.Write("WORK.M35", "NAME2\r\n");
  state.TextLoadedFromFile = false;
  state.QuietCompile = true;
  compiler.CompileSource();
  EXPECT_EQ(state.ErrorCode, 0);
  EXPECT_EQ(image.CodeLength, 81);
}

TEST_F(CompilerDriver, AWorkFileTheEditorCouldNotWriteIsNotTakenForTheText) {
  // An older work file that compiles, from before the write that failed.
  dir.Write("WORK.M35", "NAME2\r\n");
  state.TextLoadedFromFile = false;
  state.WorkFileStale = true;
  state.QuietCompile = true;
  state.SourceEdited = true;
  // Values no compile here would leave: the old work file would give a length of 81, so 40, 39 and
  // 5A show that nothing was compiled.
  image.CodeLength = 40;
  image.CodeEnd = 39;
  image.Bytes[0] = 0x5A;
  std::string box;
  Keys().Then([&] {
    for (int r = 20; r <= 22; ++r) box += Row(r) + "\n";
  }).Key(' ');
  compiler.CompileSource();
  EXPECT_NE(box.find("* Text nicht an den Compiler \x81" "bergeben:"), std::string::npos) << box;
  EXPECT_NE(box.find("WORK.M35 konnte nicht geschrieben werden."), std::string::npos) << box;
  EXPECT_EQ(state.ErrorCode, TextNotHandedOver);
  EXPECT_TRUE(state.SourceEdited);
  EXPECT_EQ(image.CodeLength, 40);
  EXPECT_EQ(image.CodeEnd, 39);
  EXPECT_EQ(image.Bytes[0], 0x5A);
  EXPECT_EQ(editorOpened, 0);
  EXPECT_EQ(ui.windows.TopWindow(), 0);
}

// The previous results stand, but they are another text's: Run and Terminal send nothing, and
// even Run's compile, which never pauses, waits for a key on the reason.
TEST_F(CompilerDriver, UnreadableSourceKeepsThePreviousResultsButSendsNothing) {
  // Two ways to be unreadable: no such file, and a directory of that name, which exists but holds
  // no text.
  struct Row {
    const char* name;
    std::function<void(TempDir&)> make;
    const char* reason;
  } rows[] = {
      {"missing", [](TempDir&) {}, "PROG.M35: "},
      {"directory", [](TempDir& d) { std::filesystem::create_directory(d.Path() / "PROG.M35"); }, "PROG.M35: "},
  };
  for (const Row& r : rows) {
    TempDir here;
    here.Write("TEST.TAB", "NAME1 74 XX\r\nName2 E4 ; comment\r\n");
    compiler.LoadCommandTable();
    r.make(here);
    state.QuietCompile = true;
    state.SourceEdited = true;
    // Both cases end with the same error code, so without this reset the first result could pass
    // for the second.
    state.ErrorCode = 0;
    image.CodeLength = 40;
    image.CodeEnd = 39;
    editorOpened = 0;
    std::string shown;
    Keys().Then([&] { shown = Shown(5); }).Key(' ');
    compiler.CompileSource();
    // Starting at 1, rfind tries only index 1 and 0; the result 1 means the reason begins right
    // behind the frame.
    EXPECT_EQ(shown.rfind(r.reason, 1), 1u) << r.name << ": " << shown;
    EXPECT_EQ(state.ErrorCode, TextNotHandedOver) << r.name;
    EXPECT_TRUE(state.SourceEdited) << r.name;
    EXPECT_EQ(image.CodeLength, 40) << r.name;
    EXPECT_EQ(image.CodeEnd, 39) << r.name;
    EXPECT_EQ(editorOpened, 0) << r.name;
    EXPECT_EQ(ui.windows.TopWindow(), 0) << r.name;
  }
}

TEST_F(CompilerDriver, ProceduresOfTheLastCompileAreDropped) {
  dir.Write("T2.TAB", "P PD\r\nZ 22\r\n");
  settings.TableFile = "t2.tab";  // found without regard to case
  compiler.LoadCommandTable();
  state.QuietCompile = true;
  // P SUB makes SUB a command for the rest of this compile. The second source uses SUB without
  // that line and must fail, although compiler and table are the same.
  dir.Write("PROG.M35", "P SUB\r\nZ\r\nSUB\r\n");
  compiler.CompileSource();
  EXPECT_EQ(state.ErrorCode, 0);
  dir.Write("PROG.M35", "SUB\r\n");
  compiler.CompileSource();
  EXPECT_EQ(state.ErrorCode, ErrUnknownCommand);
}

TEST_F(CompilerDriver, MissingTableSaysSoAndKeepsTheOldOne) {
  settings.TableFile = "NOPE.TAB";
  ui.console.GotoXY(1, 10);
  compiler.LoadCommandTable();
  EXPECT_EQ(ui.screen.RowText(10).substr(0, 22), "Tabelle nicht gefunden");
  EXPECT_EQ(ui.console.WhereY(), 11);
  // NAME2 comes from the table loaded in SetUp, which a failed load must not empty.
  EXPECT_GT(compiler.Table().FindCommand("NAME2"), 0);
}

// A key as (char, scan), or none: the keyboard stays untouched while the compile paces its lines.
using KeyPair = std::optional<std::pair<std::uint8_t, std::uint8_t>>;
// Enter and Esc carry a character and scan code 0; the arrows carry character 0 and differ in the
// scan code.
const KeyPair EnterKey{{key::Enter, 0}}, EscapeKey{{key::Esc, 0}}, RightKey{{0, scan::Right}},
    LeftKey{{0, scan::Left}}, DownKey{{0, scan::Down}};
const KeyPair Pause = std::nullopt;

struct MenuCase {
  const char* name;
  std::vector<KeyPair> keys;
  std::uint16_t mainSelection;
  // Either 0 or 1: the test infers it from the code length and cannot tell two compiles from one.
  int compiles;
  int saves;
};

void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class CompileMenu : public CompilerDriver, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(CompileMenu, EntriesAndExits) {
  const MenuCase& c = GetParam();
  dir.Write("PROG.M35", "NAME2\r\n");
  state.QuietCompile = false;
  state.MainSelection = bar::Compile;
  state.AutoOpen = true;
  state.CompileSelection = 2;
  for (const KeyPair& k : c.keys) {
    // The idle time keeps the next key out of the paced compile, where it would halt the display
    // instead of reaching the menu.
    if (!k) Keys().Idle(500);
    else Keys().Key(k->first, k->second);
  }
  compiler.CompileMenu();
  EXPECT_EQ(state.MainSelection, c.mainSelection);
  EXPECT_FALSE(state.AutoOpen);
  EXPECT_EQ(saved, c.saves);
  EXPECT_EQ(image.CodeLength == 81 ? 1 : 0, c.compiles);
  EXPECT_EQ(ui.windows.TopWindow(), 0);
}

// The menu stays open after a compile or a save, so those cases need one more key to leave it.
// Left and Right also move the selection on the bar, Esc does not.
INSTANTIATE_TEST_SUITE_P(
    Pulldown, CompileMenu,
    ::testing::Values(MenuCase{"enter_compiles_then_right_to_run", {EnterKey, Pause, RightKey}, bar::Run, 1, 0},
                      MenuCase{"left_to_edit", {LeftKey}, bar::Edit, 0, 0},
                      MenuCase{"esc_stays_on_compile", {EscapeKey}, bar::Compile, 0, 0},
                      MenuCase{"down_enter_saves", {DownKey, EnterKey, EscapeKey}, bar::Compile, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeph

namespace zeph {
namespace {

// Binary mode keeps line ends and bytes above 127 as they are. A file that cannot be opened gives
// an empty string and no error, so the caller has to check.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The command topics as the help viewer reads them, behind the rest of the help file.
TEST(CommandHelp, EveryTopicOpensFromAnfang) {
  std::string base = ReadBytes(ZEPH_SOURCE_DIR "/data/help/base.hlp");
  std::string commands = ReadBytes(ZEPH_SOURCE_DIR "/data/help/commands.hlp");
  ASSERT_FALSE(commands.empty());
  HelpFile file(base + commands);
  std::set<std::string> seen;
  std::vector<std::string> todo{"#Befehle"};
  int opened = 0;
  while (!todo.empty()) {
    std::string name = todo.back();
    todo.pop_back();
    // Topics may link back to one another; skipping the names already seen is what ends the loop.
    if (!seen.insert(name).second) continue;
    HelpTopic t;
    ASSERT_TRUE(file.Find(name, t)) << name;
    EXPECT_TRUE(t.WindowValid && t.TextEnded) << name;
    EXPECT_TRUE(t.X1 >= 1 && t.X2 <= 80 && t.Y1 >= 1 && t.Y2 <= 25 && t.X2 > t.X1 && t.Y2 > t.Y1) << name;
    // The text fits the window's inside without scrolling away.
    int lines = static_cast<int>(std::count(t.Text.begin(), t.Text.end(), '\n')) + 1;
    // The frame takes two rows: a window from 1 to 25 has room for 25 - 1 - 1 = 23 lines.
    EXPECT_LE(lines, t.Y2 - t.Y1 - 1) << name;
    ++opened;
    for (const auto& r : t.Related) todo.push_back(Cutted("#" + r, HelpTopicLength));
  }
  // Guards against a walk that breaks off early and passes after a handful of topics.
  EXPECT_GT(opened, 80);
  // The base file may be absent. When it is there, this link joins it to the command topics, since
  // the walk itself starts at #Befehle.
  if (!base.empty()) {
    HelpTopic anfang;
    ASSERT_TRUE(file.Find("#Anfang", anfang));
    EXPECT_NE(std::find(anfang.Related.begin(), anfang.Related.end(), "Befehle"), anfang.Related.end());
  }
}

}  // namespace
}  // namespace zeph
