// File names the program gets from the file system and gives back to it: names with letters
// that code page 437 lacks (or bytes that are no UTF-8) reach the same file again, and long
// names are saved under the name the user confirms, never under a cut one.
#include "platform/files.h"
#include "program_fixture.h"

#include <algorithm>
#include <filesystem>

namespace zeph::testing {
namespace {

namespace fs = std::filesystem;

// Cyrillic "Privet" and Japanese "tesuto" as the file system spells them.
const std::string Privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
const std::string Tesuto = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88";

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(NamesOutsideTheCodePage, ComeBackAsTheSameBytesAndShowOneStandInPerCharacter) {
  struct Row {
    const char* what;
    std::string system;
    std::string shown;
  } rows[] = {
      {"cyrillic", Privet + ".M35", "\xFE\xFE\xFE\xFE\xFE\xFE.M35"},
      {"japanese", Tesuto + ".M35", "\xFE\xFE\xFE.M35"},
      {"mixed with umlauts", "K\xC3\xA4se-" + Privet, "K\x84se-\xFE\xFE\xFE\xFE\xFE\xFE"},
      {"euro sign", "\xE2\x82\xAC.TXT", "\xFE.TXT"},
      {"four-byte character", "\xF0\x9F\x98\x80", "\xFE"},
      {"no UTF-8 at all", "\xFF\xFE", "\xFE\xFE"},
      {"cut sequence at the end", "abc\xC3", "abc\xFE"},
      {"lead byte without its continuation", "\xC3\x28", "\xFE("},
      {"the escape byte itself", "a\x7F" "b", "a\xFE" "b"},
      {"house glyph, which no key types", "\xE2\x8C\x82", "\xFE"},
      {"beta, typed for sharp s", "\xCE\xB2", "\xFE"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::string program = platform::ProgramName(r.system);
    EXPECT_EQ(platform::SystemName(program), r.system);
    EXPECT_EQ(platform::ShownName(program), r.shown);
  }
  // What code page 437 has stays one byte, as typed.
  EXPECT_EQ(platform::ProgramName("\xC3\xA4\xC3\x9F"), "\x84\xE1");
  // 0xFF is the no-break space on the disk, not the blank the screen shows for it.
  EXPECT_EQ(platform::SystemName("\xFF"), "\xC2\xA0");
}

TEST(NamesOutsideTheCodePage, DirectoryAndFileListLoadAndWriteBackToTheSameFile) {
  TempDir dir;
  dir.Write(Privet + "/" + Tesuto + ".M35", "LED 1");
  std::vector<platform::DirEntryInfo> list;
  ASSERT_TRUE(platform::ListDirectory("", list));
  ASSERT_EQ(list.size(), 2u);  // .. and the directory
  const platform::DirEntryInfo sub = list[0].Name == ".." ? list[1] : list[0];
  ASSERT_TRUE(sub.IsDirectory);
  EXPECT_EQ(platform::ShownName(sub.Name), std::string(6, '\xFE'));

  ASSERT_TRUE(platform::ListDirectory(sub.Name, list));
  const platform::DirEntryInfo file = list[0].Name == ".." ? list[1] : list[0];
  std::string name = sub.Name + "/" + file.Name;
  EXPECT_TRUE(platform::FileExists(name));
  std::string bytes;
  ASSERT_TRUE(platform::ReadWholeFile(name, bytes));
  EXPECT_EQ(bytes, "LED 1");
  std::string error;
  ASSERT_TRUE(platform::WriteFileReplacing(name, "LED 2", error)) << error;
  EXPECT_EQ(dir.Read(Privet + "/" + Tesuto + ".M35"), "LED 2");
  EXPECT_EQ(Entries(dir.Path() / Privet), std::vector<std::string>{Tesuto + ".M35"});

  // The current directory itself may have such a name.
  ASSERT_TRUE(platform::ChangeDirectory(sub.Name));
  EXPECT_EQ(platform::SystemName(platform::CurrentDirectory()), (dir.Path() / Privet).string());
  EXPECT_EQ(platform::RelativeToCurrent(platform::CurrentDirectory() + "/" + file.Name), file.Name);
}

TEST(RelativeNames, OnlyNamesBelowTheCurrentDirectoryLoseTheirDirectory) {
  TempDir dir;
  std::string here = platform::CurrentDirectory();
  EXPECT_EQ(platform::RelativeToCurrent(here + "/a/b.M35"), "a/b.M35");
  EXPECT_EQ(platform::RelativeToCurrent(here + "x/b.M35"), here + "x/b.M35");  // a sibling
  EXPECT_EQ(platform::RelativeToCurrent("/etc/b.M35"), "/etc/b.M35");
  EXPECT_EQ(platform::RelativeToCurrent("b.M35"), "b.M35");
}

class SourceNames : public ProgramFixture {};

// A start file in a deep directory: each save under an edited name goes to that name, in that
// directory, and the original file is left alone.
TEST_F(SourceNames, SavesUnderLongNamesLandOnTheEditedNames) {
  const std::string deep = "projects/blinking_lights/version_two";
  dir.Write(deep + "/prog.M35", "LED 1");
  Program& p = Started({"2", deep + "/prog.M35"});
  ASSERT_TRUE(p.state.TextLoadedFromFile);
  int bells = machine.display.Bells;
  for (const char* letter : {"A", "B", "C"}) {
    p.state.FileSelection = 3;
    // Save, then at the end of the name four to the left (before ".M35") and one letter.
    Keys().Key(key::Enter).Extended(scan::End);
    for (int i = 0; i < 4; ++i) Keys().Extended(scan::Left);
    Keys().Type(letter).Key(key::Enter).Key(key::Esc);
    p.FileMenu();
  }
  EXPECT_EQ(p.state.SourceFileName, deep + "/progABC.M35");
  EXPECT_EQ(Entries(dir.Path() / deep),
            (std::vector<std::string>{"prog.M35", "progA.M35", "progAB.M35", "progABC.M35"}));
  EXPECT_EQ(dir.Read(deep + "/prog.M35"), "LED 1");
  EXPECT_EQ(dir.Read(deep + "/progABC.M35"), "LED 1");
  EXPECT_EQ(machine.display.Bells, bells);
}

// Load through the box from a directory and of a file with Cyrillic and Japanese names: the
// box shows stand-ins, the text is the file's, and Save writes that same file back.
TEST_F(SourceNames, LoadAndSaveOfANameOutsideTheCodePage) {
  const std::string file = Privet + "/" + Tesuto + ".M35";
  dir.Write(file, "LED 1\r\nENDE");
  Program& p = Started();
  p.state.FileSelection = 1;
  // ../ then the directory; inside, ../ then the file.
  Keys().Key(key::Enter).Extended(scan::Right).Then([&] {
    EXPECT_EQ(p.ui.screen.RowText(10).substr(26, 7), std::string(6, '\xFE') + "/");
  });
  Keys().Key(key::Enter).Extended(scan::Right).Then([&] {
    EXPECT_EQ(p.ui.screen.RowText(10).substr(26, 12), "\xFE\xFE\xFE     .M35");
  });
  Keys().Key(key::Enter);
  p.FileMenu();
  EXPECT_EQ(platform::SystemName(p.state.SourceFileName), file);
  EXPECT_TRUE(p.state.TextLoadedFromFile);
  EXPECT_EQ(p.parts->TextLines(), (std::vector<std::string>{"LED 1", "ENDE"}));

  dir.Write(file, "changed on disk");
  p.state.FileSelection = 3;
  Keys().Key(key::Enter).Key(key::Enter).Key(key::Esc);
  p.FileMenu();
  EXPECT_EQ(dir.Read(file), "LED 1\r\nENDE");
  EXPECT_EQ(Entries(dir.Path() / Privet), std::vector<std::string>{Tesuto + ".M35"});
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{Privet});
}

}  // namespace
}  // namespace zeph::testing
