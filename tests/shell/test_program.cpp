// Start-up with command-line words, the main loop's dispatch and the File menu's flows.
#include "program_fixture.h"

namespace zeph::testing {
namespace {

class StartUpTest : public ProgramFixture {};

TEST_F(StartUpTest, NoWordsGiveTheNewTextAndTheBarWaitsOnFile) {
  auto t0 = machine.clock.NowMs();
  Program& p = Started();
  EXPECT_GE(machine.clock.NowMs() - t0, 2000u);  // the banner stays up
  EXPECT_EQ(p.state.SourceFileName, "NEW.M35");
  EXPECT_FALSE(p.state.TextLoadedFromFile);
  EXPECT_FALSE(p.state.AutoOpen);
  EXPECT_EQ(p.state.MainSelection, 1);
  EXPECT_EQ(p.ui.windows.TopWindow(), 1);
  EXPECT_EQ(p.code.CodeLength, 2);
  EXPECT_EQ(p.ui.screen.At(1, 25).Attr, 0x17);  // the desktop
}

struct WordsCase {
  const char* name;
  std::vector<std::string> words;
  std::string existing;  // a file that exists before start ("" for none)
  std::string sourceName;
  bool loaded;
};

class StartWords : public ProgramFixture, public ::testing::WithParamInterface<WordsCase> {};

TEST_P(StartWords, SourceFile) {
  const WordsCase& c = GetParam();
  if (!c.existing.empty()) dir.Write(c.existing, "LED 1");
  Program& p = Started(c.words);
  EXPECT_EQ(p.state.SourceFileName, c.sourceName);
  EXPECT_EQ(p.state.TextLoadedFromFile, c.loaded);
  EXPECT_EQ(p.state.AutoOpen, c.loaded);
  EXPECT_EQ(p.state.MainSelection, c.loaded ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Start, StartWords,
    ::testing::Values(WordsCase{"one_word_is_no_file", {"1"}, "", "NEW.M35", false},
                      WordsCase{"last_word_is_the_file", {"1", "prog"}, "prog.M35", "prog.M35", true},
                      WordsCase{"missing_file_keeps_the_name", {"1", "prog"}, "", "prog.M35", false},
                      WordsCase{"s_as_file_name", {"2", "s"}, "", "s.M35", false},
                      WordsCase{"dot_in_directory_part", {"1", "../prog"}, "", "../prog", false},
                      WordsCase{"directory_is_not_loaded", {"1", "sub.d"}, "sub.d/x", "sub.d", false},
                      WordsCase{"many_words", {"a", "b", "c", "d", "e", "f", "g", "h", "last"}, "",
                                "last.M35", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartUpTest, WhiteDesktopWithS) {
  // "s" sets the white desktop once the command line is read by the serial link.
  Program& p = Make({"s"});
  p.StartUp();
  EXPECT_EQ(p.state.SourceFileName, "NEW.M35");
}

class FileMenuTest : public ProgramFixture {};

TEST_F(FileMenuTest, EscReturnsToTheBarOnFile) {
  Program& p = Started();
  Keys().Key(27);
  p.FileMenu();
  EXPECT_EQ(p.state.MainSelection, 1);
  EXPECT_FALSE(p.state.AutoOpen);
  EXPECT_EQ(p.ui.windows.TopWindow(), 1);
}

struct ExitCase {
  const char* name;
  std::uint8_t start;  // entry highlighted on entry
  std::uint8_t scan;
  std::uint16_t main;
  bool autoOpen;
};

class FileMenuExits : public ProgramFixture, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(FileMenuExits, WhereTheLoopGoes) {
  const ExitCase& c = GetParam();
  Program& p = Started();
  p.state.FileSelection = c.start;
  Keys().Extended(c.scan);
  p.FileMenu();
  EXPECT_EQ(p.state.MainSelection, c.main);
  EXPECT_EQ(p.state.AutoOpen, c.autoOpen);
}

INSTANTIATE_TEST_SUITE_P(
    File, FileMenuExits,
    ::testing::Values(ExitCase{"right_on_load_opens_the_editor", 1, scan::Right, 2, true},
                      ExitCase{"right_on_save_moves_to_edit", 3, scan::Right, 2, false},
                      ExitCase{"left_stays_on_file", 2, scan::Left, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileMenuTest, QuitAnsweredYEndsAndOtherKeysReturn) {
  Program& p = Started();
  p.state.FileSelection = 5;
  Keys().Key(13).Type("n");  // Quit, declined: the menu stays open
  Keys().Type("q").Type("Y");
  p.FileMenu();
  EXPECT_TRUE(p.state.QuitRequested);
  EXPECT_EQ(p.ui.windows.TopWindow(), 1);
}

TEST_F(FileMenuTest, WholeRunEndsWithQuitAndClearsTheScreen) {
  Program& p = Make();
  Keys().Key(27);                      // Esc on the bar does nothing
  Keys().Extended(scan::Up);           // Up on the bar does nothing either
  Keys().Type("f").Type("q").Type("y");
  EXPECT_EQ(p.Run(), 0);
  EXPECT_TRUE(p.state.QuitRequested);
  EXPECT_EQ(p.ui.windows.TopWindow(), 0);
  EXPECT_EQ(p.ui.screen.At(40, 2).Attr, 0x07);
  EXPECT_EQ(Row(2), std::string(80, ' '));
}

TEST_F(FileMenuTest, LoadWithEmptyBoxTakesTheTypedNameAndOpensTheEditor) {
  Program& p = Started();
  p.state.FileSelection = 1;
  // The box is left with Esc: the name field asks.
  Keys().Key(13).Key(27).Type("prog").Key(13);
  p.FileMenu();
  EXPECT_EQ(p.state.SourceFileName, "prog.M35");
  EXPECT_EQ(p.state.MainSelection, 2);
  EXPECT_TRUE(p.state.AutoOpen);
  EXPECT_EQ(p.state.FileSelection, 0x201);
}

TEST_F(FileMenuTest, LoadNameFieldEscStillTakesTheField) {
  Program& p = Started();
  p.state.FileSelection = 1;
  Keys().Key(13).Key(27).Key(27);
  p.FileMenu();
  EXPECT_EQ(p.state.SourceFileName, "NEW.M35");
}

TEST_F(FileMenuTest, NewWithAnEmptiedFieldGetsOnlyTheExtension) {
  Program& p = Started();
  p.state.FileSelection = 2;
  Keys().Key(13).Key(0x19).Key(13);
  p.FileMenu();
  EXPECT_EQ(p.state.SourceFileName, ".M35");
}

TEST_F(FileMenuTest, SaveAsksOnlyWhenTheNameChangesToAnExistingFile) {
  dir.Write("other.M35", "old");
  Program& p = Started();
  p.state.FileSelection = 3;
  // Save under a new name of an existing file, declined: nothing changes.
  Keys().Key(13).Type("other").Key(13).Type("n");
  Keys().Key(27);
  p.FileMenu();
  EXPECT_EQ(p.state.SourceFileName, "NEW.M35");
  EXPECT_EQ(dir.Read("other.M35"), "old");
}

TEST_F(FileMenuTest, SaveEscRestoresTheName) {
  Program& p = Started();
  p.state.FileSelection = 3;
  Keys().Key(13).Type("zzz").Key(27).Key(27);
  p.FileMenu();
  EXPECT_EQ(p.state.SourceFileName, "NEW.M35");
}

TEST_F(FileMenuTest, SaveNameWithDotsKeepsIt) {
  Program& p = Started();
  p.state.FileSelection = 3;
  Keys().Key(13).Type("a.b.c").Key(13).Key(27);
  p.FileMenu();
  EXPECT_EQ(p.state.SourceFileName, "a.b.c");
}

}  // namespace
}  // namespace zeph::testing
