// Every place the program writes a file, against targets a replacing write must not damage: a
// symbolic link (written through, stays a link), a terminal device and a FIFO (refused and left
// as they are), a read-only file (refused, or asked about, and left as it was).
#include "platform/files.h"
#include "program_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace zeph::testing {
namespace {

namespace fs = std::filesystem;

enum class Target { Link, Terminal, Fifo, ReadOnly };

const char* TargetName(Target t) {
  switch (t) {
    case Target::Link: return "link";
    case Target::Terminal: return "terminal";
    case Target::Fifo: return "fifo";
    case Target::ReadOnly: return "read_only";
  }
  return "";
}

class WriterFixture;

struct Writer {
  const char* name;
  const char* file;  // the name the writer writes (fixed for the work files)
  // Runs the writer; `keys` are typed after the name (the answer to a box or a question).
  std::function<void(WriterFixture&, const std::string& keys)> run;
  bool refusalWaitsForKey;
  const char* overwriteAnswer = "";  // the answer to "Datei existiert" when the writer asks it
};

struct WriterRow {
  const Writer* writer;
  Target target;
};

void PrintTo(const WriterRow& r, std::ostream* os) { *os << r.writer->name << "_" << TargetName(r.target); }

class WriterFixture : public ProgramFixture {
 public:
  Program& P() { return *program; }
  using ProgramFixture::Keys;
};

// A pseudo-terminal pair: the slave is a real device, reached from the scratch directory
// through a link, so that nothing outside that directory is ever named.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) slave_ = ptsname(master_);
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
  }
  const std::string& Slave() const { return slave_; }

 private:
  int master_ = -1;
  std::string slave_;
};

class Writers : public WriterFixture, public ::testing::WithParamInterface<WriterRow> {};

TEST_P(Writers, LeaveWhatIsThereUndamaged) {
  const WriterRow& row = GetParam();
  const std::string file = row.writer->file;
  dir.Write("src.M35", "LED 1\r\nENDE");
  Pty pty;
  switch (row.target) {
    case Target::Link:
      dir.Write("real.dat", "old");
      fs::create_symlink("real.dat", dir.Path() / file);
      break;
    case Target::Terminal:
      ASSERT_FALSE(pty.Slave().empty());
      fs::create_symlink(pty.Slave(), dir.Path() / file);
      break;
    case Target::Fifo: ASSERT_EQ(mkfifo((dir.Path() / file).c_str(), 0644), 0); break;
    case Target::ReadOnly:
      dir.Write(file, "old");
      fs::permissions(dir.Path() / file, fs::perms::owner_read | fs::perms::group_read);
      break;
  }
  Started({"1", "src.M35"});
  machine.display.Record = true;
  const bool written = row.target == Target::Link;
  row.writer->run(*this, written ? row.writer->overwriteAnswer : row.writer->refusalWaitsForKey ? "n" : "");

  const std::string& seen = machine.display.Transcript;
  fs::file_status st = fs::symlink_status(dir.Path() / file);
  switch (row.target) {
    case Target::Link:
      EXPECT_EQ(st.type(), fs::file_type::symlink);
      EXPECT_NE(dir.Read("real.dat"), "old") << "the file behind the link is written";
      break;
    case Target::Terminal:
      EXPECT_EQ(st.type(), fs::file_type::symlink);
      EXPECT_EQ(fs::status(pty.Slave()).type(), fs::file_type::character);
      EXPECT_NE(seen.find("Keine gew\x94hnliche Datei"), std::string::npos);
      break;
    case Target::Fifo:
      EXPECT_EQ(st.type(), fs::file_type::fifo);
      EXPECT_NE(seen.find("Keine gew\x94hnliche Datei"), std::string::npos);
      break;
    case Target::ReadOnly:
      EXPECT_EQ(st.type(), fs::file_type::regular);
      EXPECT_EQ(dir.Read(file), "old");
      EXPECT_EQ(st.permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::group_read);
      EXPECT_NE(seen.find("chreibgesch\x81tzt"), std::string::npos) << "the user is told why";
      break;
  }
  // No temporary file stays behind.
  for (const auto& e : fs::directory_iterator(dir.Path()))
    EXPECT_EQ(e.path().filename().string().find(".zeph"), std::string::npos) << e.path();
}

const Writer kFileSave{"file_save", "out.M35",
                       [](WriterFixture& f, const std::string& keys) {
                         // Saved once under its name: the second save asks nothing.
                         f.P().state.SourceFileName = "out.M35";
                         f.P().state.FileSelection = 3;
                         f.Keys().Key(key::Enter).Key(key::Enter).Type(keys).Key(key::Esc);
                         f.P().FileMenu();
                       },
                       true};
const Writer kBlockWrite{"block_write", "blk.M35",
                         [](WriterFixture& f, const std::string& keys) {
                           // ^KW from the start of the text to the end of its first line.
                           f.Keys().Type(CtrlKey('K') + "W\r" + CtrlKey('Q') + "D\rblk.M35\r").Type(keys).Key(key::Esc);
                           f.P().parts->EditWorkFile();
                         },
                         true};
const Writer kWorkFile{"work_file", "WORK.M35",
                       [](WriterFixture& f, const std::string& keys) {
                         f.Keys().Key(key::Esc).Type(keys);
                         f.P().parts->EditWorkFile();
                       },
                       true};
const Writer kHexeditSave{"hexedit_save", "code.BIN",
                          [](WriterFixture& f, const std::string& keys) {
                            f.P().state.HexeditSelection = 5;
                            f.Keys().Key(key::Enter).Key(Ctrl('Y')).Type("code.BIN").Key(key::Enter).Type(keys).Key(key::Esc);
                            f.P().parts->HexeditMenu();
                          },
                          true, "j"};
const Writer kSaveConfig{"save_config", "Z.CFG",
                         [](WriterFixture& f, const std::string& keys) {
                           f.P().state.OptionsSelection = 11;
                           f.Keys().Key(key::Enter).Key(Ctrl('Y')).Type("Z.CFG").Key(key::Enter).Type(keys).Key(key::Esc);
                           f.P().parts->OptionsMenu();
                         },
                         true};
const Writer kWorkBin{"work_bin", "WORK.BIN",
                      [](WriterFixture& f, const std::string&) {
                        f.P().settings.DownloadProtocol = 5;
                        f.P().parts->DownloadCode();
                      },
                      false};

std::vector<WriterRow> AllRows() {
  std::vector<WriterRow> rows;
  for (const Writer* w : {&kFileSave, &kBlockWrite, &kWorkFile, &kHexeditSave, &kSaveConfig, &kWorkBin})
    for (Target t : {Target::Link, Target::Terminal, Target::Fifo, Target::ReadOnly}) rows.push_back({w, t});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Targets, Writers, ::testing::ValuesIn(AllRows()), [](const auto& info) {
  return std::string(info.param.writer->name) + "_" + TargetName(info.param.target);
});

// The overwrite question names a read-only file as such; after j it is replaced and keeps its
// mode, owner and group.
TEST_F(WriterFixture, SaveOverAReadOnlyFileAsksSoAndKeepsItsMode) {
  dir.Write("src.M35", "NEU");
  dir.Write("ro.M35", "old");
  fs::permissions(dir.Path() / "ro.M35", fs::perms::owner_read);
  Program& p = Started({"1", "src.M35"});
  p.state.FileSelection = 3;
  std::string question;
  Keys().Key(key::Enter).Key(Ctrl('Y')).Type("ro.M35").Key(key::Enter).Then([&] { question = Row(17); });
  Keys().Type("j").Key(key::Esc);
  p.FileMenu();
  EXPECT_NE(question.find("Schreibgesch\x81tzt! \x9A" "berschreiben j/n ?"), std::string::npos) << question;
  EXPECT_EQ(dir.Read("ro.M35"), "NEU");
  EXPECT_EQ(fs::status(dir.Path() / "ro.M35").permissions() & fs::perms::all, fs::perms::owner_read);
}

// A replaced file keeps its owner and group where the process may set them (as root, always).
TEST(ReplacingWrite, KeepsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  TempDir dir;
  dir.Write("a.M35", "old");
  ASSERT_EQ(chown((dir.Path() / "a.M35").c_str(), 4321, 4322), 0);
  ASSERT_EQ(chmod((dir.Path() / "a.M35").c_str(), 0640), 0);
  std::string error;
  ASSERT_TRUE(platform::WriteFileReplacing("a.M35", "new", error)) << error;
  struct stat st {};
  ASSERT_EQ(stat((dir.Path() / "a.M35").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.Read("a.M35"), "new");
}

}  // namespace
}  // namespace zeph::testing
