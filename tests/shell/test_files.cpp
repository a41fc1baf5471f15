// File names between the program (code page 437) and the file system (UTF-8), masks, the
// replacing write and the data-file lookup.
#include "platform/files.h"
#include "ui_fixture.h"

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
  // Names the code page cannot hold, or that are no UTF-8, stay as they are.
  for (const char* raw : {"\xE2\x82\xAC.TXT", "\xFF\xFE", "abc\xC3", "\xC3\x28"})
    EXPECT_EQ(platform::ProgramName(raw), raw);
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
