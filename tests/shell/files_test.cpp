// File names between the program (code page 437) and the file system (UTF-8), masks, the
// reads that only take regular files, the replacing write and the data-file lookup.
#include "platform/files.h"
#include "ui_fixture.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace zeph::testing {
namespace {

TEST(FileNames, CodePage437AndUtf8RoundTrip) {
  struct Row {
    const char* program;
    const char* system;
  } rows[] = {
      {"PROG.M35", "PROG.M35"},
      {"K\x84se.M35", "K\xC3\xA4se.M35"},          // ä
      {"\x9A" "bung\xE1.M51", "\xC3\x9C" "bung\xC3\x9F.M51"},  // Ü, ß
      {"a/b/\x94.BIN", "a/b/\xC3\xB6.BIN"},         // ö in a path
  };
  for (const auto& r : rows) {
    EXPECT_EQ(platform::SystemName(r.program), r.system) << r.program;
    EXPECT_EQ(platform::ProgramName(r.system), r.program) << r.system;
  }
}

TEST(FileNames, UmlautNamesAreRealUtf8FilesAndListBack) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(platform::WriteFileReplacing("B\x84r.M35", "LED 1", error)) << error;
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "B\xC3\xA4r.M35"));
  EXPECT_TRUE(platform::FileExists("B\x84r.M35"));
  std::string bytes;
  EXPECT_TRUE(platform::ReadWholeFile("B\x84r.M35", bytes));
  EXPECT_EQ(bytes, "LED 1");
  std::vector<platform::DirEntryInfo> list;
  ASSERT_TRUE(platform::ListDirectory("", list));
  bool found = false;
  for (const auto& e : list) found |= e.Name == "B\x84r.M35";
  EXPECT_TRUE(found);
}

// A listing tells directories from files by what a name leads to: a link to a directory is
// entered like one, a link to a file or a dangling link is a file.
TEST(FileNames, ListingTellsDirectoriesFromFilesThroughLinks) {
  TempDir dir;
  dir.Write("plain.M35", "x");
  std::filesystem::create_directory(dir.Path() / "sub");
  std::filesystem::create_directory_symlink("sub", dir.Path() / "linked_dir");
  std::filesystem::create_symlink("plain.M35", dir.Path() / "linked.M35");
  std::filesystem::create_symlink("missing.M35", dir.Path() / "dangling.M35");
  std::vector<platform::DirEntryInfo> list;
  ASSERT_TRUE(platform::ListDirectory("", list));
  struct Row {
    const char* name;
    bool isDirectory;
  } rows[] = {{"..", true},          {"plain.M35", false},    {"sub", true},
              {"linked_dir", true},  {"linked.M35", false},   {"dangling.M35", false}};
  for (const Row& r : rows) {
    auto e = std::find_if(list.begin(), list.end(), [&](const auto& l) { return l.Name == r.name; });
    ASSERT_NE(e, list.end()) << r.name;
    EXPECT_EQ(e->IsDirectory, r.isDirectory) << r.name;
  }
  EXPECT_EQ(list.size(), std::size(rows));
}

TEST(FileNames, ReplacingWriteLeavesNoTemporaryAndKeepsTheOldFileOnFailure) {
  TempDir dir;
  dir.Write("a.M35", "old");
  std::string error;
  ASSERT_TRUE(platform::WriteFileReplacing("a.M35", "new", error));
  EXPECT_EQ(dir.Read("a.M35"), "new");
  std::filesystem::create_directory(dir.Path() / "d.M35");
  EXPECT_FALSE(platform::WriteFileReplacing("d.M35", "x", error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(platform::WriteFileReplacing("nosuchdir/a.M35", "x", error));
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 2);  // a.M35 and d.M35: no temporary left behind
}

// Reads never wait and never run on: a FIFO without a writer, a device without end and a file
// past the limit are refused at once.
TEST(RegularReads, OnlyRegularFilesWithinTheLimitAreRead) {
  TempDir dir;
  dir.Write("small.M35", "LED 1");
  ASSERT_EQ(mkfifo((dir.Path() / "fifo.M35").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", dir.Path() / "zero.M35");  // read only, never written
  std::filesystem::create_directory(dir.Path() / "dir.M35");
  dir.Write("big.M35", "");
  std::filesystem::resize_file(dir.Path() / "big.M35", 1001);
  struct Case {
    const char* name;
    platform::ReadStatus status;
    std::size_t bytes;
  } cases[] = {
      {"small.M35", platform::ReadStatus::Read, 5},     {"fifo.M35", platform::ReadStatus::NotRegular, 0},
      {"zero.M35", platform::ReadStatus::NotRegular, 0}, {"dir.M35", platform::ReadStatus::Missing, 0},
      {"none.M35", platform::ReadStatus::Missing, 0},   {"big.M35", platform::ReadStatus::TooLarge, 1000},
  };
  for (const auto& c : cases) {
    std::string bytes = "stale";
    EXPECT_EQ(platform::ReadRegularFile(c.name, 1000, bytes), c.status) << c.name;
    EXPECT_EQ(bytes.size(), c.bytes) << c.name;
    EXPECT_EQ(platform::ReadProblem(c.status).empty(), c.status == platform::ReadStatus::Read) << c.name;
  }
  // Existence is told without opening the FIFO (which would wait for a writer).
  EXPECT_TRUE(platform::FileExists("fifo.M35"));
  EXPECT_FALSE(platform::IsRegularFile("fifo.M35"));
  EXPECT_FALSE(platform::FileExists("dir.M35"));
}

TEST(ReplacingWrite, FollowsLinksAndRefusesWhatIsNoRegularFile) {
  TempDir dir;
  dir.Write("real.M35", "old");
  std::filesystem::create_symlink("real.M35", dir.Path() / "one.M35");
  std::filesystem::create_symlink("one.M35", dir.Path() / "two.M35");
  std::filesystem::create_symlink("fresh.M35", dir.Path() / "dangling.M35");
  std::filesystem::create_symlink("loop.M35", dir.Path() / "loop.M35");
  ASSERT_EQ(mkfifo((dir.Path() / "fifo.M35").c_str(), 0644), 0);
  std::string error;
  ASSERT_TRUE(platform::WriteFileReplacing("two.M35", "new", error)) << error;
  EXPECT_EQ(dir.Read("real.M35"), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Path() / "two.M35"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Path() / "one.M35"));
  ASSERT_TRUE(platform::WriteFileReplacing("dangling.M35", "made", error)) << error;
  EXPECT_EQ(dir.Read("fresh.M35"), "made");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Path() / "dangling.M35"));
  EXPECT_FALSE(platform::WriteFileReplacing("loop.M35", "x", error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(platform::WriteFileReplacing("fifo.M35", "x", error));
  EXPECT_EQ(error, "Keine gew\x94hnliche Datei");
  EXPECT_TRUE(std::filesystem::is_fifo(dir.Path() / "fifo.M35"));
}

// With or without the flush to the disk, the new file goes in place in one step: a second name
// of the old file keeps the old bytes, and no temporary file is left.
TEST(ReplacingWrite, ReplacesByRenameWithAndWithoutFlush) {
  const struct {
    const char* name;
    platform::FlushBeforeRename flush;
  } cases[] = {{"flushed", platform::FlushBeforeRename::Yes}, {"unflushed", platform::FlushBeforeRename::No}};
  for (const auto& c : cases) {
    TempDir dir;
    dir.Write("a.bin", "old");
    std::filesystem::create_hard_link(dir.Path() / "a.bin", dir.Path() / "b.bin");
    std::string error;
    ASSERT_TRUE(platform::WriteFileReplacing("a.bin", "new", error, platform::ReadOnlyFile::Refuse, c.flush))
        << c.name << ": " << error;
    EXPECT_EQ(dir.Read("a.bin"), "new") << c.name;
    EXPECT_EQ(dir.Read("b.bin"), "old") << c.name;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.bin", "b.bin"})) << c.name;
  }
}

TEST(ReplacingWrite, ReadOnlyFileOnlyWithConsent) {
  TempDir dir;
  dir.Write("ro.M35", "old");
  std::filesystem::permissions(dir.Path() / "ro.M35", std::filesystem::perms::owner_read);
  EXPECT_TRUE(platform::FileReadOnly("ro.M35"));
  std::string error;
  EXPECT_FALSE(platform::WriteFileReplacing("ro.M35", "new", error));
  EXPECT_EQ(error, "Datei ist schreibgesch\x81tzt");
  EXPECT_EQ(dir.Read("ro.M35"), "old");
  ASSERT_TRUE(platform::WriteFileReplacing("ro.M35", "new", error, platform::ReadOnlyFile::Replace)) << error;
  EXPECT_EQ(dir.Read("ro.M35"), "new");
  EXPECT_EQ(std::filesystem::status(dir.Path() / "ro.M35").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read);
}

// A save killed half way (here by the file size limit) leaves its temporary file; the next save
// of the same file takes it away.
TEST(ReplacingWrite, TheNextSaveRemovesWhatAKilledSaveLeft) {
  TempDir dir;
  dir.Write("a.M35", "old");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_DFL);
    std::string error;
    platform::WriteFileReplacing("a.M35", std::string(1 << 20, 'x'), error);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
  EXPECT_EQ(dir.Read("a.M35"), "old");
  std::string error;
  ASSERT_TRUE(platform::WriteFileReplacing("a.M35", "new", error)) << error;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"a.M35"});
  EXPECT_EQ(dir.Read("a.M35"), "new");
}

TEST(FileNames, MasksMatchAsOnDos) {
  struct Row {
    const char *mask, *name;
    bool match;
  } rows[] = {
      {"*.M35", "prog.m35", true}, {"*.M35", "prog.M51", false}, {"*.*", "README", true},
      {"*.BIN", "WORK.BIN", true}, {"P?OG.*", "PROG", true},     {"*.", "PROG", true},
      {"*.M35", "M35", false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(platform::MatchMask(r.mask, r.name), r.match) << r.mask << " " << r.name;
}

TEST(FileNames, DataFilesAreFoundInAnyCaseThenInTheDataDirectory) {
  TempDir dir;
  dir.Write("brix.tab", "here");
  dir.Write("data/BRIX.HLP", "there");
  EXPECT_EQ(platform::FindDataFile("BRIX.TAB", "data"), "brix.tab");
  EXPECT_EQ(platform::FindDataFile("BRIX.HLP", "data"), "data/BRIX.HLP");
  EXPECT_EQ(platform::FindDataFile("NONE.TAB", "data"), "NONE.TAB");
  // A name with its own directory is not looked for elsewhere.
  EXPECT_EQ(platform::FindDataFile("sub/BRIX.HLP", "data"), "sub/BRIX.HLP");
}

}  // namespace
}  // namespace zeph::testing
