// Files confined to a root, as the fuzz targets run: no name the program reaches - by the file
// box walking up, by "..", by an absolute name or through a symbolic link - reads, lists, enters
// or writes anything outside it.
#include "platform/files.h"
#include "ui/file_box.h"
#include "ui_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zeph::testing {
namespace {

namespace fs = std::filesystem;

class Confined : public UiFixture {
 protected:
  void SetUp() override {
    root = fs::canonical(tmp.Path()) / "root";
    outside = fs::canonical(tmp.Path()) / "outside";
    fs::create_directories(root / "sub" / "deeper");
    fs::create_directories(outside);
    std::ofstream(outside / "SECRET.TXT") << "secret";
    fs::create_symlink(outside, root / "out");
    fs::create_symlink(outside / "NEW.TXT", root / "dangling");
    fs::current_path(root / "sub" / "deeper");
    platform::ConfineFiles(root.string());
  }
  void TearDown() override { platform::ConfineFiles(""); }
  bool Inside(const std::string& dir) const {
    return dir == root.string() || dir.rfind(root.string() + "/", 0) == 0;
  }
  std::size_t OutsideEntries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(outside), fs::directory_iterator()));
  }

  TempDir tmp;
  fs::path root, outside;
};

TEST_F(Confined, TheFileBoxWalkedUpToTheTopStaysInsideTheRootAndSavesThere) {
  std::vector<std::string> seen;
  bool rootListsParent = false;
  // Enter on the first entry again and again: ".." as long as there is one.
  for (int i = 0; i < 12; ++i) {
    Keys().Idle(1).Then([&] {
      seen.push_back(platform::CurrentDirectory());
      std::vector<platform::DirEntryInfo> entries;
      if (platform::CurrentDirectory() == root.string() && platform::ListDirectory("", entries))
        for (const auto& e : entries) rootListsParent |= e.Name == "..";
    });
    Keys().Key(key::Enter);
  }
  Keys().Key(key::Esc);
  (void)FileBox(ui, "*.*");
  ASSERT_FALSE(seen.empty());
  for (const std::string& dir : seen) EXPECT_TRUE(Inside(dir)) << dir;
  EXPECT_NE(std::find(seen.begin(), seen.end(), root.string()), seen.end()) << "never reached the top";
  EXPECT_FALSE(rootListsParent);
  // Named the way a user would from there, a save still lands inside.
  std::string error;
  EXPECT_TRUE(platform::WriteFileReplacing("ZEPH.CFG", "x", error)) << error;
  EXPECT_TRUE(fs::exists(root / "sub" / "deeper" / "ZEPH.CFG"));
}

TEST_F(Confined, AFileBoxAskedForTheTopDirectoryFindsNothing) {
  Keys().Key(key::Esc).Key(key::Esc).Key(key::Esc);
  EXPECT_EQ(FileBox(ui, "/*.*"), "");
  EXPECT_EQ(FileBox(ui, "../../../../../../../*.*"), "");
  EXPECT_EQ(fs::current_path(), root / "sub" / "deeper");
}

struct Escape {
  const char* name;
  std::string file;
};

TEST_F(Confined, NoNameLeadsOutside) {
  const std::string secret = (outside / "SECRET.TXT").string();
  const Escape escapes[] = {
      {"absolute", (outside / "NEW.TXT").string()},
      {"parent steps", "../../../outside/NEW.TXT"},
      {"parent steps after a directory", "../../sub/../../outside/NEW.TXT"},
      {"the top", "/NEW.TXT"},
      {"through a link to a directory outside", "../../out/NEW.TXT"},
      {"a dangling link to a file outside", "../../dangling"},
      {"a link out, then a parent step", "../../out/../NEW.TXT"},
      {"parent steps after a missing directory", "missing/../../../../outside/NEW.TXT"},
  };
  for (const Escape& e : escapes) {
    std::string error;
    EXPECT_FALSE(platform::WriteFileReplacing(e.file, "x", error)) << e.name;
    EXPECT_FALSE(error.empty()) << e.name;
  }
  EXPECT_EQ(OutsideEntries(), 1u) << "something was written outside the root";

  for (const std::string& name : {secret, std::string("../../out/SECRET.TXT"), std::string("../../../outside/SECRET.TXT")}) {
    std::string bytes;
    EXPECT_EQ(platform::ReadRegularFile(name, 100, bytes), platform::ReadStatus::Missing) << name;
    EXPECT_FALSE(platform::FileExists(name)) << name;
    EXPECT_FALSE(platform::IsRegularFile(name)) << name;
  }
  std::vector<platform::DirEntryInfo> entries;
  EXPECT_FALSE(platform::ListDirectory(outside.string(), entries));
  EXPECT_FALSE(platform::ListDirectory("../../out", entries));
  EXPECT_FALSE(platform::ChangeDirectory("/"));
  EXPECT_FALSE(platform::ChangeDirectory("../../.."));
  EXPECT_TRUE(platform::ChangeDirectory("../.."));
  EXPECT_EQ(fs::current_path(), root);
}

TEST_F(Confined, NamesThatStayInsideReachTheirFiles) {
  const Escape inside[] = {
      {"a plain name", "NEW.TXT"},
      {"a parent step", "../NEW.TXT"},
      {"out of the root and back in", "../../../root/NEW.TXT"},
      {"a directory and a parent step", "../../sub/./deeper/../NEW2.TXT"},
      {"absolute", (root / "sub" / "NEW3.TXT").string()},
  };
  for (const Escape& e : inside) {
    std::string error;
    EXPECT_TRUE(platform::WriteFileReplacing(e.file, e.name, error)) << e.name << ": " << error;
    std::string bytes;
    EXPECT_EQ(platform::ReadRegularFile(e.file, 100, bytes), platform::ReadStatus::Read) << e.name;
    EXPECT_EQ(bytes, e.name);
  }
  EXPECT_TRUE(fs::exists(root / "NEW.TXT"));
  EXPECT_TRUE(fs::exists(root / "sub" / "NEW.TXT"));
  EXPECT_TRUE(fs::exists(root / "sub" / "NEW2.TXT"));
}

TEST_F(Confined, WithoutARootEveryNameIsTheFileSystems) {
  platform::ConfineFiles("");
  std::string bytes;
  EXPECT_EQ(platform::ReadRegularFile((outside / "SECRET.TXT").string(), 100, bytes), platform::ReadStatus::Read);
  EXPECT_EQ(bytes, "secret");
}

}  // namespace
}  // namespace zeph::testing
