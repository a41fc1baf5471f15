// The text on its way out of the program: a work file that could not be written is never
// compiled in its place, Load, New and Quit ask before a changed text is dropped, and the end
// from outside writes the text being edited to the work file.
#include "program_fixture.h"

#include "compiler/compile_run.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>

namespace zeph::testing {
namespace {


std::string WholeScreen(const Program& p) {
  std::string s;
  for (int r = 1; r <= 25; ++r) s += p.ui.screen.RowText(r) + "\n";
  return s;
}

// ---- The work file as the compiler's input ----

// Makes the editor's write of WORK.M35 fail while it is in force; the destructor ends it.
class WriteBlock {
 public:
  virtual ~WriteBlock() = default;
};

// A directory in the work file's place: nothing to read, nothing can be written.
class DirectoryInTheWay : public WriteBlock {
 public:
  explicit DirectoryInTheWay(const TempDir& dir) { std::filesystem::create_directory(dir.Path() / "WORK.M35"); }
};

// A full disk, as root too: a file size limit lets no write reach its end. An older work file
// holding a program that compiles stays behind.
class FileSizeLimit : public WriteBlock {
 public:
  explicit FileSizeLimit(const TempDir& dir) {
    dir.Write("WORK.M35", "HAUPTPROGRAMM\r\nENDE");
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit small = old_;
    small.rlim_cur = 4;
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() override {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit old_{};
  void (*previous_)(int) = SIG_DFL;
};

struct HandOverCase {
  const char* name;
  std::function<std::unique_ptr<WriteBlock>(const TempDir&)> block;
  char entry;  // the bar's letter: r Run, c Compile (then Compile in the pull-down)
};
void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

class WorkFileHandOver : public ProgramFixture, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(WorkFileHandOver, AFailedWriteIsNeverCompiledAndNothingIsSent) {
  const HandOverCase& c = GetParam();
  machine.platform.dataDir = ZEPH_TEST_DATADIR;  // BRIX.TAB, in which the old work file compiles
  Program& p = Started();
  const std::int16_t lengthBefore = p.code.CodeLength;
  std::unique_ptr<WriteBlock> block;
  std::string box;
  p.state.MainSelection = 2;
  p.state.AutoOpen = true;
  // Edit: a new text, then Esc; the write fails and its box waits for a key.
  Keys().Type("GIBTSNICHT 1").Then([&] { block = c.block(dir); }).Key(key::Esc);
  Keys().Key(' ').Then([&] { block.reset(); });
  // Run (or Compile): the box says the text did not reach the compiler.
  Keys().Type(std::string(1, c.entry));
  if (c.entry == 'c') Keys().Key(key::Enter);
  Keys().Then([&] { box = WholeScreen(p); }).Key(' ');
  if (c.entry == 'c') Keys().Key(key::Esc);
  // Leave without saving the text.
  Keys().Type("fqyn");
  p.MainLoop();
  EXPECT_NE(box.find("* Text nicht an den Compiler \x81" "bergeben:"), std::string::npos) << box;
  EXPECT_NE(box.find("WORK.M35 konnte nicht geschrieben werden."), std::string::npos) << box;
  EXPECT_EQ(p.state.ErrorCode, TextNotHandedOver);
  EXPECT_FALSE(p.state.CodeDownloaded);
  EXPECT_TRUE(p.state.SourceEdited);  // the next Run tries again
  EXPECT_EQ(p.code.CodeLength, lengthBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Shell, WorkFileHandOver,
    ::testing::Values(
        HandOverCase{"no_work_file_run",
                     [](const TempDir& d) { return std::make_unique<DirectoryInTheWay>(d); }, 'r'},
        HandOverCase{"older_work_file_run",
                     [](const TempDir& d) { return std::make_unique<FileSizeLimit>(d); }, 'r'},
        HandOverCase{"older_work_file_compile",
                     [](const TempDir& d) { return std::make_unique<FileSizeLimit>(d); }, 'c'}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkFileHandOver, TheNextWriteThatWorksHandsTheTextOverAgain) {
  machine.platform.dataDir = ZEPH_TEST_DATADIR;
  Program& p = Started();
  std::filesystem::create_directory(dir.Path() / "WORK.M35");
  p.state.MainSelection = 2;
  p.state.AutoOpen = true;
  Keys().Type("HAUPTPROGRAMM").Key(key::Enter).Type("ENDE").Key(key::Esc).Key(' ');
  // The way is free again: Edit and Esc write the work file, and Run compiles it.
  Keys().Then([&] { std::filesystem::remove(dir.Path() / "WORK.M35"); });
  Keys().Type("e").Key(key::Esc).Type("r").Idle(20);
  Keys().Type("fqyn");
  p.MainLoop();
  EXPECT_EQ(p.state.ErrorCode, NoError);
  EXPECT_FALSE(p.state.WorkFileStale);
  EXPECT_TRUE(p.state.CodeDownloaded);
  EXPECT_EQ(dir.Read("WORK.M35"), "HAUPTPROGRAMM\r\nENDE");
}

// ---- Load, New and Quit with a changed text ----

constexpr char Question[] = "Text ge\x84ndert. Speichern j/n ?";

struct ChangedCase {
  const char* name;
  int entry;           // 1 Load, 2 New, 5 Quit
  std::string answer;  // to the question
  bool saved;          // prog.M35 then holds the changed text
  bool goesOn;         // the command was carried out
};
void PrintTo(const ChangedCase& c, std::ostream* os) { *os << c.name; }

class ChangedText : public ProgramFixture, public ::testing::WithParamInterface<ChangedCase> {
 protected:
  // prog.M35 loaded and changed in the editor: "XLED 1".
  Program& StartChanged() {
    dir.Write("prog.M35", "LED 1\r\nENDE");
    dir.Write("other.M35", "OTHER");
    Program& p = Started({"1", "prog"});
    Keys().Type("X").Key(key::Esc);
    p.parts->EditWorkFile();
    return p;
  }
};

TEST_P(ChangedText, AskedBeforeTheTextIsDropped) {
  const ChangedCase& c = GetParam();
  Program& p = StartChanged();
  p.state.FileSelection = static_cast<std::uint16_t>(c.entry);
  std::string asked;
  Keys().Key(key::Enter);
  if (c.entry == 5) Keys().Type("y");
  Keys().Then([&] { asked = WholeScreen(p); }).Type(c.answer);
  if (c.saved) Keys().Key(key::Enter);  // Save: the proposed name
  if (c.goesOn && c.entry == 1) Keys().Key(key::Esc).Type("other").Key(key::Enter);  // file box, then the name
  if (c.goesOn && c.entry == 2) Keys().Type("other").Key(key::Enter);
  if (!c.goesOn) Keys().Key(key::Esc);  // the File menu is still open
  p.FileMenu();
  EXPECT_NE(asked.find(Question), std::string::npos) << asked;
  EXPECT_EQ(dir.Read("prog.M35"), c.saved ? "XLED 1\r\nENDE" : "LED 1\r\nENDE");
  if (c.entry == 5) {
    EXPECT_EQ(p.state.QuitRequested, c.goesOn);
  } else if (c.goesOn) {
    EXPECT_EQ(p.parts->TextLines(), std::vector<std::string>{"OTHER"});
  } else {
    EXPECT_EQ(p.parts->TextLines(), (std::vector<std::string>{"XLED 1", "ENDE"}));
    EXPECT_EQ(p.state.SourceFileName, "prog.M35");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shell, ChangedText,
    ::testing::Values(ChangedCase{"load_esc_cancels", 1, EscKey, false, false},
                      ChangedCase{"load_n_drops", 1, "n", false, true},
                      ChangedCase{"load_j_saves_first", 1, "j", true, true},
                      ChangedCase{"new_esc_cancels", 2, EscKey, false, false},
                      ChangedCase{"new_n_drops", 2, "N", false, true},
                      ChangedCase{"new_j_saves_first", 2, "J", true, true},
                      ChangedCase{"quit_esc_stays", 5, EscKey, false, false},
                      ChangedCase{"quit_n_ends", 5, "n", false, true},
                      ChangedCase{"quit_j_saves_and_ends", 5, "j", true, true},
                      ChangedCase{"other_keys_wait_for_an_answer", 5, "xy\rn", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChangedText, ASaveThatFailsOrIsCancelledKeepsTheCommandFromGoingOn) {
  Program& p = StartChanged();
  std::filesystem::create_directory(dir.Path() / "sub.M35");
  p.state.FileSelection = 5;
  // j, then a name that cannot be written: the box, and the program does not end.
  Keys().Key(key::Enter).Type("y").Type("j").Key(Ctrl('Y')).Type("sub.M35").Key(key::Enter).Key(' ');
  // j, then Esc in the name field: no save, and again no end.
  Keys().Key(key::Enter).Type("y").Type("j").Key(key::Esc);
  Keys().Key(key::Esc);
  p.FileMenu();
  EXPECT_FALSE(p.state.QuitRequested);
  EXPECT_EQ(p.parts->TextLines(), (std::vector<std::string>{"XLED 1", "ENDE"}));
}

// Texts that are what was loaded or saved: Quit ends at once, without the question.
struct UnchangedCase {
  const char* name;
  const char* file;         // prog.M35
  std::string editorKeys;   // typed in the editor before Esc
  bool saveFirst;           // File/Save before Quit
};
void PrintTo(const UnchangedCase& c, std::ostream* os) { *os << c.name; }

class UnchangedText : public ProgramFixture, public ::testing::WithParamInterface<UnchangedCase> {};

TEST_P(UnchangedText, QuitAsksNothing) {
  const UnchangedCase& c = GetParam();
  dir.Write("prog.M35", c.file);
  Program& p = Started({"1", "prog"});
  Keys().Type(c.editorKeys).Key(key::Esc);
  p.parts->EditWorkFile();
  p.state.FileSelection = c.saveFirst ? 3 : 5;
  if (c.saveFirst) Keys().Key(key::Enter).Key(key::Enter).Extended(scan::Down).Extended(scan::Down);
  // No key after the y: a question would find the script exhausted.
  Keys().Key(key::Enter).Type("y");
  p.FileMenu();
  EXPECT_TRUE(p.state.QuitRequested);
}

INSTANTIATE_TEST_SUITE_P(
    Shell, UnchangedText,
    ::testing::Values(UnchangedCase{"only_looked_at", "LED 1\r\nENDE", CtrlKey('X') + CtrlKey('X') + CtrlKey('E'), false},
                      UnchangedCase{"typed_and_taken_back", "LED 1", "XY\b\b", false},
                      UnchangedCase{"trailing_blanks_the_editor_drops", "LED 1   \r\nENDE  ", CtrlKey('X') + CtrlKey('E'), false},
                      UnchangedCase{"saved_after_the_change", "LED 1", "X", true},
                      UnchangedCase{"empty_new_text_opened", "", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The end from outside ----

class EndFromOutside : public ProgramFixture {};

TEST_F(EndFromOutside, InTheEditorTheLineBeingEditedGoesToTheWorkFile) {
  dir.Write("prog.M35", "LED 1\r\nENDE");
  Program& p = Started({"1", "prog"});
  std::string said = "not called", written;
  // The end request is served at a wait for a key, in the middle of typing a line.
  Keys().Extended(scan::Down).Type("neu ").Then([&] {
    said = p.SaveOnEnd();
    written = dir.Read("WORK.M35");
  });
  Keys().Key(key::Esc);
  p.parts->EditWorkFile();
  EXPECT_EQ(said, "");
  EXPECT_EQ(written, "LED 1\r\nneu ENDE");
  EXPECT_EQ(dir.Read("prog.M35"), "LED 1\r\nENDE");
}

TEST_F(EndFromOutside, OnlyWhatTheWorkFileLacksIsWritten) {
  Program& p = Started();
  // At the bar after a start without a file: no work file is made over an older one.
  dir.Write("WORK.M35", "from before");
  EXPECT_EQ(p.SaveOnEnd(), "");
  EXPECT_EQ(dir.Read("WORK.M35"), "from before");
  // After a failed write the text is tried again; a failure again is said.
  std::filesystem::remove(dir.Path() / "WORK.M35");
  std::filesystem::create_directory(dir.Path() / "WORK.M35");
  Keys().Type("ABC").Key(key::Esc).Key(' ');
  p.parts->EditWorkFile();
  ASSERT_TRUE(p.state.WorkFileStale);
  EXPECT_NE(p.SaveOnEnd().find("zeph: WORK.M35 nicht geschrieben: "), std::string::npos);
  std::filesystem::remove(dir.Path() / "WORK.M35");
  EXPECT_EQ(p.SaveOnEnd(), "");
  EXPECT_EQ(dir.Read("WORK.M35"), "ABC");
  EXPECT_FALSE(p.state.WorkFileStale);
}

}  // namespace
}  // namespace zeph::testing
