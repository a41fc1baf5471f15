// Start-up with command-line words, the main loop's dispatch and the File menu's flows.
#include "program_fixture.h"

#include "core/text_file.h"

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

TEST_F(StartUpTest, AKeyDuringTheBannerEndsItAndIsTheFirstKey) {
  machine.keys.Key('x');
  auto t0 = machine.clock.NowMs();
  Program& p = Started();
  EXPECT_LT(machine.clock.NowMs() - t0, 100u) << "the banner waited out its pause";
  EXPECT_EQ(p.ui.windows.TopWindow(), 1);
  EXPECT_EQ(p.ui.keys.ReadKeyTranslated(), 'x') << "the key was lost";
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
                      WordsCase{"single_s_is_no_file", {"s"}, "", "NEW.M35", false},
                      WordsCase{"single_page_word_is_no_file", {"P7"}, "", "NEW.M35", false},
                      WordsCase{"single_word_is_the_file", {"prog"}, "prog.M35", "prog.M35", true},
                      WordsCase{"single_word_with_its_extension", {"LAUF.M48"}, "LAUF.M48", "LAUF.M48", true},
                      WordsCase{"single_P8_is_a_file", {"P8"}, "", "P8.M35", false},
                      WordsCase{"single_5_is_a_file", {"5"}, "5.M35", "5.M35", true},
                      WordsCase{"last_word_is_the_file", {"1", "prog"}, "prog.M35", "prog.M35", true},
                      WordsCase{"missing_file_keeps_the_name", {"1", "prog"}, "", "prog.M35", false},
                      WordsCase{"s_as_file_name", {"2", "s"}, "", "s.M35", false},
                      WordsCase{"dot_in_directory_part", {"1", "../prog"}, "", "../prog", false},
                      WordsCase{"directory_is_not_loaded", {"1", "sub.d"}, "sub.d/x", "sub.d", false},
                      WordsCase{"many_words", {"a", "b", "c", "d", "e", "f", "g", "h", "last"}, "",
                                "last.M35", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartUpTest, CommandLineWordsSetPortDesktopAndStartPage) {
  Program& p = Started({"s", "1", "P3"});
  EXPECT_FALSE(p.settings.GreyDesktop);
  EXPECT_EQ(p.ui.screen.At(1, 25).Attr, 0x1F);  // the white desktop
  EXPECT_EQ(p.settings.ComPort, 1);
  EXPECT_EQ(p.settings.PortBase, 0x3F8);
  EXPECT_EQ(p.settings.StartPage, 3);
  EXPECT_EQ(p.state.SourceFileName, "P3.M35");  // the last word is also the file name
}

TEST_F(StartUpTest, MonochromeDisplayGetsTheMonochromeScheme) {
  machine.display.Mono = true;
  Program& p = Started();
  EXPECT_EQ(p.ui.menuColours.Normal, 0x07);
  EXPECT_EQ(p.ui.menuColours.Highlight, 0x70);
  EXPECT_FALSE(p.ui.menuColours.HotLetters);
  EXPECT_EQ(p.ui.menuWindowStyle.TextAttr, 0x07);
}

class FileMenuTest : public ProgramFixture {};

TEST_F(FileMenuTest, EscReturnsToTheBarOnFile) {
  Program& p = Started();
  Keys().Key(key::Esc);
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
  Keys().Key(key::Enter).Type("n");  // Quit, declined: the menu stays open
  Keys().Type("q").Type("Y");
  p.FileMenu();
  EXPECT_TRUE(p.state.QuitRequested);
  EXPECT_EQ(p.ui.windows.TopWindow(), 1);
}

TEST_F(FileMenuTest, WholeRunEndsWithQuitAndClearsTheScreen) {
  Program& p = Make();
  Keys().Key(key::Esc);                      // Esc on the bar does nothing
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
  Keys().Key(key::Enter).Key(key::Esc).Type("prog").Key(key::Enter);
  p.FileMenu();
  EXPECT_EQ(p.state.SourceFileName, "prog.M35");
  EXPECT_EQ(p.state.MainSelection, 2);
  EXPECT_TRUE(p.state.AutoOpen);
  EXPECT_EQ(p.state.FileSelection, 0x201);
}

TEST_F(FileMenuTest, LoadNameFieldEscStillTakesTheField) {
  Program& p = Started();
  p.state.FileSelection = 1;
  Keys().Key(key::Enter).Key(key::Esc).Key(key::Esc);
  p.FileMenu();
  EXPECT_EQ(p.state.SourceFileName, "NEW.M35");
}

TEST_F(FileMenuTest, NewWithAnEmptiedFieldGetsOnlyTheExtension) {
  Program& p = Started();
  p.state.FileSelection = 2;
  Keys().Key(key::Enter).Key(Ctrl('Y')).Key(key::Enter);
  p.FileMenu();
  EXPECT_EQ(p.state.SourceFileName, ".M35");
}

TEST_F(FileMenuTest, SaveAsksOnlyWhenTheNameChangesToAnExistingFile) {
  dir.Write("other.M35", "old");
  Program& p = Started();
  p.state.FileSelection = 3;
  // Save under a new name of an existing file, declined: nothing changes.
  Keys().Key(key::Enter).Type("other").Key(key::Enter).Type("n");
  Keys().Key(key::Esc);
  p.FileMenu();
  EXPECT_EQ(p.state.SourceFileName, "NEW.M35");
  EXPECT_EQ(dir.Read("other.M35"), "old");
}

TEST_F(FileMenuTest, SaveEscRestoresTheName) {
  Program& p = Started();
  p.state.FileSelection = 3;
  Keys().Key(key::Enter).Type("zzz").Key(key::Esc).Key(key::Esc);
  p.FileMenu();
  EXPECT_EQ(p.state.SourceFileName, "NEW.M35");
}

TEST_F(FileMenuTest, SaveNameWithDotsKeepsIt) {
  Program& p = Started();
  p.state.FileSelection = 3;
  Keys().Key(key::Enter).Type("a.b.c").Key(key::Enter).Key(key::Esc);
  p.FileMenu();
  EXPECT_EQ(p.state.SourceFileName, "a.b.c");
}

}  // namespace
}  // namespace zeph::testing

namespace zeph::testing {
namespace {

class FileTextTest : public ProgramFixture {};

TEST_F(FileTextTest, LoadThroughTheBoxReadsTheFileAndOpensTheEditor) {
  dir.Write("prog.M35", "LED 1\r\nENDE");
  Program& p = Started();
  p.state.FileSelection = 1;
  // The box lists ../ then prog.M35: Right moves to the file, Enter takes it.
  Keys().Key(key::Enter).Extended(scan::Right).Key(key::Enter);
  p.FileMenu();
  // A file below the current directory is named relative to it.
  EXPECT_EQ(p.state.SourceFileName, "prog.M35");
  EXPECT_TRUE(p.state.TextLoadedFromFile);
  EXPECT_EQ(p.parts->TextLines(), (std::vector<std::string>{"LED 1", "ENDE"}));
  EXPECT_EQ(p.state.MainSelection, 2);
  EXPECT_TRUE(p.state.AutoOpen);
}

TEST_F(FileTextTest, LoadOfAMissingFileEmptiesTheTextAndKeepsTheName) {
  dir.Write("old.M35", "ALT");
  Program& p = Started({"1", "old"});
  ASSERT_EQ(p.parts->TextLines().size(), 1u);
  p.state.FileSelection = 1;
  Keys().Key(key::Enter).Key(key::Esc).Type("fresh").Key(key::Enter);
  p.FileMenu();
  EXPECT_EQ(p.state.SourceFileName, "fresh.M35");
  EXPECT_TRUE(p.parts->TextLines().empty());
  EXPECT_TRUE(p.state.TextLoadedFromFile);  // keeps its value
}

TEST_F(FileTextTest, NewWithAnExistingNameLoadsItButTheDefaultNameStartsEmpty) {
  dir.Write("other.M35", "A\r\nB");
  Program& p = Started();
  dir.Write("NEW.M35", "NOT EMPTY");
  p.state.FileSelection = 2;
  Keys().Key(key::Enter).Type("other").Key(key::Enter);
  p.FileMenu();
  EXPECT_EQ(p.parts->TextLines(), (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(p.state.TextLoadedFromFile);
  p.state.FileSelection = 2;
  Keys().Key(key::Enter).Key(key::Enter);
  p.FileMenu();
  EXPECT_EQ(p.state.SourceFileName, "NEW.M35");
  EXPECT_TRUE(p.parts->TextLines().empty());
}

TEST_F(FileTextTest, SaveUnderTheSameNameWritesSilentlyAndByteForByte) {
  dir.Write("prog.M35", "LED 1\r\n\r\nENDE");
  Program& p = Started({"1", "prog.M35"});
  dir.Write("prog.M35", "changed on disk");
  p.state.FileSelection = 3;
  Keys().Key(key::Enter).Key(key::Enter).Key(key::Esc);
  p.FileMenu();
  EXPECT_EQ(dir.Read("prog.M35"), "LED 1\r\n\r\nENDE");
}

TEST_F(FileTextTest, SaveOverAnotherExistingFileAfterJ) {
  dir.Write("prog.M35", "NEU");
  dir.Write("other.M35", "old");
  Program& p = Started({"1", "prog"});
  p.state.FileSelection = 3;
  Keys().Key(key::Enter).Type("other").Key(key::Enter).Type("j").Key(key::Esc);
  p.FileMenu();
  EXPECT_EQ(p.state.SourceFileName, "other.M35");
  EXPECT_EQ(dir.Read("other.M35"), "NEU");
}

TEST_F(FileTextTest, ASaveThatCannotBeWrittenKeepsTheTextAndSaysSo) {
  dir.Write("prog.M35", "LED 1");
  std::filesystem::create_directory(dir.Path() / "sub.M35");
  Program& p = Started({"1", "prog"});
  p.state.FileSelection = 3;
  std::string shown;
  // A directory is no file: no question, the write fails and a box says why.
  Keys().Key(key::Enter).Type("sub.M35").Key(key::Enter);
  Keys().Then([&] {
    for (int r = 1; r <= 25; ++r) shown += Row(r);
  });
  Keys().Key(' ').Key(key::Esc);
  p.FileMenu();
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "sub.M35"));
  EXPECT_NE(shown.find("Verzeichnis"), std::string::npos) << shown;
  EXPECT_EQ(p.parts->TextLines(), std::vector<std::string>{"LED 1"});
}

// A file that exists but could not be read (here one past the size limit) is not the text in
// memory, though the text carries its name: saving under that name asks first, and "n" keeps
// the file as it was.
struct UnreadNameRow {
  const char* name;
  bool fromStart;  // named on the command line, else loaded by File/Load
};

void PrintTo(const UnreadNameRow& row, std::ostream* out) { *out << row.name; }

class UnreadName : public ProgramFixture, public ::testing::WithParamInterface<UnreadNameRow> {};

TEST_P(UnreadName, SaveUnderItAsksBeforeReplacingIt) {
  dir.Write("big.M35", "");
  const auto size = static_cast<std::uintmax_t>(MaxSourceBytes) + 1;
  std::filesystem::resize_file(dir.Path() / "big.M35", size);
  Program* p = nullptr;
  if (GetParam().fromStart) {
    Keys().Key(' ');  // takes the "Nicht geladen" box away
    p = &Started({"1", "big"});
  } else {
    p = &Started();
    p->state.FileSelection = 1;
    Keys().Key(key::Enter).Key(key::Esc).Type("big").Key(key::Enter).Key(' ');
    p->FileMenu();
  }
  ASSERT_EQ(p->state.SourceFileName, "big.M35");
  ASSERT_TRUE(p->parts->TextLines().empty());
  p->state.FileSelection = 3;
  std::string question;
  Keys().Key(key::Enter).Key(key::Enter);
  Keys().Then([&] { question = Row(16) + Row(17); });
  Keys().Type("n").Key(key::Esc);
  p->FileMenu();
  EXPECT_NE(question.find("Datei existiert. \x9A" "berschreiben j/n ?"), std::string::npos) << question;
  EXPECT_EQ(std::filesystem::file_size(dir.Path() / "big.M35"), size);
  EXPECT_EQ(p->state.SourceFileName, "big.M35");
}

const UnreadNameRow UnreadNameRows[] = {
    {"start_file", true},
    {"loaded_file", false},
};

INSTANTIATE_TEST_SUITE_P(Shell, UnreadName, ::testing::ValuesIn(UnreadNameRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileTextTest, RunRightAfterStartDownloadsTheEmptyImageWithoutCompiling) {
  dir.Write("WORK.M35", "NOT A COMMAND");  // would fail to compile if it were compiled
  Program& p = Started();
  p.state.MainSelection = 4;
  p.state.AutoOpen = true;
  // There is no UART on the headless machine: the download says so and carries on.
  machine.display.Record = true;
  Keys().Type("fqy");
  p.MainLoop();
  EXPECT_NE(machine.display.Transcript.find("Schnittstelle COM2 nicht vorhanden."),
            std::string::npos);
  EXPECT_NE(machine.display.Transcript.find("NEW.M35"), std::string::npos);  // window title
  EXPECT_EQ(p.state.ErrorCode, NoError);
  EXPECT_TRUE(p.state.CodeDownloaded);
}

}  // namespace
}  // namespace zeph::testing

namespace zeph::testing {
namespace {

class CompileFlowTest : public ProgramFixture {};

TEST_F(CompileFlowTest, RunWithACompileErrorOpensTheEditorOnTheErrorLineAndDownloadsNothing) {
  machine.platform.dataDir = ZEPH_TEST_DATADIR;  // the shipped BRIX.TAB
  dir.Write("prog.M35", "HAUPTPROGRAMM\r\nGIBTSNICHT 1\r\nENDE");
  Program& p = Started({"2", "prog"});
  ASSERT_EQ(p.state.MainSelection, 2);  // the editor opens on the start file at once
  machine.display.Record = true;
  // Leave the editor, then Run: the compile fails and the editor opens on line 2. The idle
  // polls keep the compile's pause-on-key from taking the keys that follow.
  Keys().Key(key::Esc).Type("r").Idle(20);
  Keys().Key(key::Esc).Type("fqy");
  p.MainLoop();
  const std::string& seen = machine.display.Transcript;
  EXPECT_NE(seen.find("Fehler 1 in Zeile 2 :"), std::string::npos);
  constexpr std::int16_t UnknownCommand = 1;  // "Befehl unbekannt"
  EXPECT_EQ(p.state.ErrorCode, UnknownCommand);
  EXPECT_FALSE(p.state.CodeDownloaded);
  EXPECT_TRUE(p.state.SourceEdited);
  EXPECT_EQ(dir.Read("WORK.M35"), "HAUPTPROGRAMM\r\nGIBTSNICHT 1\r\nENDE");
}

}  // namespace
}  // namespace zeph::testing

namespace zeph::testing {
namespace {

class LongNameTest : public ProgramFixture {};

TEST_F(LongNameTest, SaveOfALongLoadedPathKeepsThePathWhenTheProposalIsTaken) {
  std::string sub = "projekte/brix/unterordner";
  dir.Write(sub + "/ECHO.M35", "ALT");
  std::string full = (dir.Path() / sub / "ECHO.M35").string();
  ASSERT_GT(full.size(), 29u);
  Program& p = Started({"1", full});
  ASSERT_EQ(p.state.SourceFileName, full);
  p.parts->FreeText();
  p.state.FileSelection = 3;
  Keys().Key(key::Enter).Key(key::Enter).Key(key::Esc);
  p.FileMenu();
  EXPECT_EQ(p.state.SourceFileName, full);
  EXPECT_EQ(dir.Read(sub + "/ECHO.M35"), "");  // written where it came from
  EXPECT_FALSE(std::filesystem::exists(full.substr(0, 29)));
}

// A name past 255 characters is kept whole: cut, it would name another file (or none), which
// would then be opened as an empty text and saved where the user never chose.
TEST_F(LongNameTest, AStartFileBeyond255CharactersIsLoadedAndSavedBack) {
  std::string sub;
  for (int i = 0; i < 5; ++i) sub += std::string(60, static_cast<char>('a' + i)) + "/";
  dir.Write(sub + "ECHO.M35", "LED 1");
  std::string full = (dir.Path() / sub / "ECHO.M35").string();
  ASSERT_GT(full.size(), 300u);
  Program& p = Started({"1", full});
  EXPECT_EQ(p.state.SourceFileName, full);
  EXPECT_EQ(p.parts->TextLines(), std::vector<std::string>{"LED 1"});
  p.state.FileSelection = 3;
  Keys().Key(key::Enter).Key(key::Enter).Key(key::Esc);
  p.FileMenu();
  EXPECT_EQ(dir.Read(sub + "ECHO.M35"), "LED 1");
  EXPECT_EQ(p.state.SourceFileName, full);
}

TEST_F(LongNameTest, ATypedNameOf255CharactersGetsItsWholeExtension) {
  Program& p = Started();
  std::string name(255, 'n');
  p.state.FileSelection = 2;
  Keys().Key(key::Enter).Key(Ctrl('Y')).Type(name).Key(key::Enter);
  p.FileMenu();
  EXPECT_EQ(p.state.SourceFileName, name + ".M35");
}

TEST_F(LongNameTest, AMissingPortNamedOnTheCommandLineIsReadableDuringTheBanner) {
  std::string during;
  Make({"1", "x"});
  // The banner's pause presents the screen; the message written before it must still be there.
  machine.display.Record = true;
  program->StartUp();
  during = machine.display.Transcript;
  EXPECT_NE(during.find("Schnittstelle COM1 nicht vorhanden."), std::string::npos);
}

}  // namespace
}  // namespace zeph::testing
