// The file box over a temporary directory: what it lists and in which order, how the highlight
// moves and pages, what it returns, and that it leaves the screen and the directory as they were.
#include "ui_fixture.h"

#include "platform/files.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>

namespace zeph::testing {
namespace {

namespace fs = std::filesystem;
using namespace zeph::scan;

// Screen columns of the four entry columns and the first and last inside row.
constexpr std::array<int, 4> EntryCol{11, 27, 43, 59};
constexpr int FirstRow = 10, LastRow = 17;

class FileBoxTest : public UiFixture {
 protected:
  void SetUp() override {
    // Something on the screen that the box must put back.
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c)
        ui.screen.At(c, r) = {static_cast<std::uint8_t>('a' + (c * 7 + r) % 26),
                              static_cast<std::uint8_t>((c + r) % 7 + 1)};
  }
  void Dir(const std::string& name) const { fs::create_directories(tmp.Path() / name); }
  void File(const std::string& name) const { tmp.Write(name, "x"); }
  std::string Home() const { return platform::CurrentDirectory(); }
  // The entry text in page column k of inside row r (1..8), as many characters as given.
  std::string Entry(int k, int r, int length) const {
    return Text(EntryCol[static_cast<std::size_t>(k)], FirstRow + r - 1, length);
  }
  // Looks at the open box before the next key is read.
  void WhileOpen(std::function<void()> look) { Keys().Then(std::move(look)); }

  TempDir tmp;
};

TEST_F(FileBoxTest, ListsDirectoriesFirstThenMatchingFilesEachSorted) {
  Dir("B");
  Dir("A");
  File("Y.M35");
  File("X.M35");
  File("z.m35");       // the mask matches regardless of case; sorting is byte-wise
  File("NOTES.TXT");   // does not match
  Dir("c.M35");        // a directory is listed whatever its name
  WhileOpen([&] {
    EXPECT_EQ(Entry(0, 1, 3), "../");
    EXPECT_EQ(Entry(1, 1, 2), "A/");
    EXPECT_EQ(Entry(2, 1, 2), "B/");
    EXPECT_EQ(Entry(3, 1, 6), "c.M35/");
    EXPECT_EQ(Entry(0, 2, 12), "X       .M35");
    EXPECT_EQ(Entry(1, 2, 12), "Y       .M35");
    EXPECT_EQ(Entry(2, 2, 12), "z       .m35");
    EXPECT_EQ(Entry(3, 2, 14), std::string(14, ' '));
    EXPECT_EQ(Row(12).substr(8, 64), std::string(64, ' '));
    // Entries in black on light grey; the highlight (a blank and 14 cells) in white on black.
    EXPECT_EQ(Attr(EntryCol[1], FirstRow), 0x70);
    for (int c = 10; c <= 24; ++c) EXPECT_EQ(Attr(c, FirstRow), 0x0F) << c;
    EXPECT_EQ(Attr(25, FirstRow), 0x70);
    // The frame, and the cursor hidden while the box is open.
    EXPECT_EQ(Char(8, 9), 0xDA);
    EXPECT_EQ(Char(73, 9), 0xBF);
    EXPECT_EQ(Char(8, 18), 0xC0);
    EXPECT_EQ(Char(73, 18), 0xD9);
    EXPECT_EQ(Char(40, 18), 0xC4);
    EXPECT_EQ(Char(8, 12), 0xB3);
    EXPECT_EQ(Char(73, 12), 0xB3);
    EXPECT_EQ(Attr(8, 9), 0x70);
    EXPECT_EQ(ui.screen.Cursor.Start, 0xFF);
    EXPECT_EQ(ui.screen.Cursor.End, 0x0C);
  });
  Keys().Key(key::Esc);
  EXPECT_EQ(FileBox(ui, "*.M35"), "");
}

TEST_F(FileBoxTest, ArrowsMoveTheHighlightAndRedrawTheOldEntryPlain) {
  File("X.M35");
  File("Y.M35");
  Keys().Extended(Right);
  WhileOpen([&] {
    EXPECT_EQ(Attr(10, FirstRow), 0x70);
    EXPECT_EQ(Attr(11, FirstRow), 0x70);
    EXPECT_EQ(Char(10, FirstRow), ' ');
    for (int c = 26; c <= 40; ++c) EXPECT_EQ(Attr(c, FirstRow), 0x0F) << c;
  });
  Keys().Key(key::Enter);
  EXPECT_EQ(FileBox(ui, "*.M35"), Home() + "/X.M35");
}

TEST_F(FileBoxTest, ChoosingAFileReturnsItsPathAndRestoresEverything) {
  File("PROG.M35");
  ui.console.SetWindow(5, 3, 60, 20);
  ui.console.GotoXY(7, 4);
  ui.console.TextAttr = 0x1E;
  ui.screen.Cursor.Start = 6;
  ui.screen.Cursor.End = 7;
  auto cells = ui.screen.Cells();
  std::string home = Home();
  WhileOpen([&] { EXPECT_EQ(Entry(1, 1, 12), "PROG    .M35"); });
  Keys().Extended(Right).Key(key::Enter);
  EXPECT_EQ(FileBox(ui, "*.M35"), home + "/PROG.M35");
  EXPECT_EQ(ui.screen.Cells(), cells);
  EXPECT_EQ(Home(), home);
  EXPECT_EQ(ui.console.WinX1(), 5);
  EXPECT_EQ(ui.console.WinY2(), 20);
  EXPECT_EQ(ui.console.WhereX(), 7);
  EXPECT_EQ(ui.console.WhereY(), 4);
  EXPECT_EQ(ui.console.TextAttr, 0x1E);
  EXPECT_EQ(ui.screen.Cursor.Start, 0x0C);
  EXPECT_EQ(ui.screen.Cursor.End, 0x0D);
}

TEST_F(FileBoxTest, EntersSubdirectoriesAndTheParentAndEscRestoresTheDirectory) {
  Dir("A/DEEP");
  File("A/P.M35");
  File("Q.M35");
  std::string home = Home();
  // Into A: ../ DEEP/ P.M35.
  Keys().Extended(Right).Key(key::Enter);
  WhileOpen([&] {
    EXPECT_EQ(Entry(1, 1, 5), "DEEP/");
    EXPECT_EQ(Entry(2, 1, 12), "P       .M35");
    EXPECT_NE(Row(9).find(" " + home + "/A/*.M35 "), std::string::npos) << Row(9);
    // The highlight starts on the first entry again.
    EXPECT_EQ(Attr(10, FirstRow), 0x0F);
    EXPECT_EQ(ui.screen.Cursor.Start, 0xFF);
  });
  // Into DEEP, then Esc.
  Keys().Extended(Right).Key(key::Enter).Key(key::Esc);
  EXPECT_EQ(FileBox(ui, "*.M35"), "");
  EXPECT_EQ(Home(), home);

  // Into A, back up through ../, and choose Q.M35 there.
  Keys().Extended(Right).Key(key::Enter).Key(key::Enter);
  WhileOpen([&] { EXPECT_EQ(Entry(1, 1, 2), "A/"); });
  Keys().Extended(Right).Extended(Right).Key(key::Enter);
  EXPECT_EQ(FileBox(ui, "*.M35"), home + "/Q.M35");
  EXPECT_EQ(Home(), home);
}

// The highlight's moves and pages, as (files, keys) -> the file chosen with Enter. The parent
// entry ../ comes first, so F01 is entry 2 and n files give n + 1 entries.
struct MoveCase {
  const char* name;
  int files;
  std::vector<std::uint8_t> scans;  // extended keys; 'x' stands for a plain key
  std::string chosen;               // "" for Esc
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class FileBoxMoves : public FileBoxTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(FileBoxMoves, Choose) {
  const MoveCase& c = GetParam();
  for (int i = 1; i <= c.files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%02d.M35", i);
    File(name);
  }
  for (std::uint8_t s : c.scans) {
    if (s == 'x') Keys().Key('x');
    else if (s == key::Esc) Keys().Key(key::Esc);
    else Keys().Extended(s);
  }
  Keys().Key(key::Enter);
  EXPECT_EQ(FileBox(ui, "*.M35"), c.chosen.empty() ? "" : Home() + "/" + c.chosen);
}

const std::vector<std::uint8_t> Down8{Down, Down, Down, Down, Down, Down, Down, Down};
std::vector<std::uint8_t> Join(std::vector<std::uint8_t> a, std::vector<std::uint8_t> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, FileBoxMoves,
    ::testing::Values(
        MoveCase{"right_stops_at_the_last_entry", 2, {Right, Right, Right, Right}, "F02.M35"},
        MoveCase{"right_stops_at_column_4", 9, {Right, Right, Right, Right, Right}, "F03.M35"},
        MoveCase{"left_stops_at_column_1", 3, {Left, Right, Left, Left, Right}, "F01.M35"},
        MoveCase{"down_needs_an_entry_below", 5, {Right, Right, Right, Down}, "F03.M35"},
        MoveCase{"down_and_up", 9, {Right, Down, Down, Up}, "F05.M35"},
        MoveCase{"up_on_the_first_page_stops", 3, {Right, Up}, "F01.M35"},
        MoveCase{"plain_keys_do_nothing", 3, {Right, 'x', Home, End}, "F01.M35"},
        MoveCase{"esc_returns_nothing", 3, {Right, key::Esc}, ""},
        // 32 entries fill the page: Down on row 8 does nothing.
        MoveCase{"32_entries_do_not_scroll", 31, Join(Down8, {Down, PgDn}), "F28.M35"},
        // 33 entries: one line to scroll; the highlight keeps row 8 and moves left onto the
        // last entry, alone in its row.
        MoveCase{"33_entries_down_scrolls_one_line", 32, Join({Right, Right}, Down8), "F32.M35"},
        MoveCase{"33_entries_no_further", 32, Join(Down8, {Down, Down, PgDn}), "F32.M35"},
        MoveCase{"pgdn_keeps_row_and_column", 32, {Down, Down, Right, PgDn}, "F13.M35"},
        MoveCase{"pgdn_moves_left_onto_an_entry", 32,
                 {Right, Right, Right, Down, Down, Down, Down, Down, Down, Down, PgDn},
                 "F32.M35"},
        MoveCase{"pgup_scrolls_back", 32, {Right, PgDn, PgUp}, "F01.M35"},
        MoveCase{"up_on_row_1_scrolls_back", 32, {Right, PgDn, Up}, "F01.M35"},
        MoveCase{"40_entries_two_lines", 39, Join(Down8, {Down, Down, Right, Right, Right}),
                 "F39.M35"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileBoxTest, ScrollingShowsTheNextLineOfEntries) {
  for (int i = 1; i <= 32; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%02d.M35", i);
    File(name);
  }
  WhileOpen([&] {
    EXPECT_EQ(Entry(0, 1, 3), "../");
    EXPECT_EQ(Entry(3, 8, 3), "F31");
  });
  Keys().Extended(PgDn);
  WhileOpen([&] {
    EXPECT_EQ(Entry(0, 1, 3), "F04");
    EXPECT_EQ(Entry(0, 8, 3), "F32");
    EXPECT_EQ(Entry(1, 8, 3), "   ");
    EXPECT_EQ(Attr(10, FirstRow), 0x0F);  // the highlight stayed on row 1, column 1
  });
  Keys().Key(key::Esc);
  EXPECT_EQ(FileBox(ui, "*.M35"), "");
}

TEST_F(FileBoxTest, LongNamesAreCutToTheirColumn) {
  File("a_rather_long_file_name.M35");
  Dir("a_rather_long_directory");
  WhileOpen([&] {
    EXPECT_EQ(Entry(1, 1, 16), "a_rather_lon~/  ");
    EXPECT_EQ(Entry(2, 1, 16), "a_rather_long~  ");
  });
  Keys().Extended(Right).Extended(Right).Key(key::Enter);
  EXPECT_EQ(FileBox(ui, "*.M35"), Home() + "/a_rather_long_file_name.M35");
}

// The title is the path and the mask, centred on the top edge, and left out when it is longer
// than 60 characters.
class FileBoxTitle : public FileBoxTest, public ::testing::WithParamInterface<int> {};

TEST_P(FileBoxTitle, ShownUpTo60Characters) {
  const int length = GetParam();
  std::string home = Home();
  int dirLength = length - static_cast<int>(home.size()) - 7;  // home/D/*.M35
  if (dirLength < 1) GTEST_SKIP() << "temporary directory path too long";
  std::string d(static_cast<std::size_t>(dirLength), 'd');
  Dir(d);
  std::string title = home + "/" + d + "/*.M35";
  ASSERT_EQ(static_cast<int>(title.size()), length);
  WhileOpen([&] {
    if (length <= 60) {
      int start = 8 + (65 - length) / 2;
      EXPECT_EQ(Text(start, 9, length + 2), " " + title + " ");
      EXPECT_EQ(Char(start - 1, 9), 0xC4);
      EXPECT_EQ(Char(start + length + 2, 9), 0xC4);
    } else {
      for (int c = 9; c <= 72; ++c) EXPECT_EQ(Char(c, 9), 0xC4) << c;
    }
  });
  Keys().Key(key::Esc);
  EXPECT_EQ(FileBox(ui, d + "/*.M35"), "");
  EXPECT_EQ(Home(), home);
}

INSTANTIATE_TEST_SUITE_P(Lengths, FileBoxTitle, ::testing::Values(40, 59, 60, 61, 70),
                         [](const auto& info) { return std::to_string(info.param) + "_characters"; });

// Masks with and without a directory part: (mask, title expected after the current directory).
struct MaskCase {
  const char* name;
  const char* mask;
  const char* titleTail;   // what follows the temporary directory's path in the title
  const char* firstFile;   // the first file listed
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class FileBoxMasks : public FileBoxTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(FileBoxMasks, SplitAtTheLastSlash) {
  const MaskCase& c = GetParam();
  File("TOP.M35");
  File("sub/IN.M35");
  File("sub/IN.TXT");
  std::string home = Home();
  WhileOpen([&] {
    EXPECT_NE(Row(9).find(" " + home + c.titleTail + " "), std::string::npos) << Row(9);
    bool found = false;
    for (int k = 0; k < 4; ++k)
      if (Entry(k, 1, 14).find(c.firstFile) == 0) found = true;
    EXPECT_TRUE(found) << Row(FirstRow);
  });
  Keys().Key(key::Esc);
  EXPECT_EQ(FileBox(ui, c.mask), "");
  EXPECT_EQ(Home(), home);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, FileBoxMasks,
    ::testing::Values(MaskCase{"mask_only", "*.M35", "/*.M35", "TOP     .M35"},
                      MaskCase{"directory_and_mask", "sub/*.TXT", "/sub/*.TXT", "IN      .TXT"},
                      MaskCase{"directory_with_slash", "sub/", "/sub/*.*", "IN      .M35"},
                      MaskCase{"empty_mask", "", "/*.*", "TOP     .M35"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileBoxTest, AbsoluteMaskAndTheRootDirectory) {
  File("sub/IN.M35");
  std::string home = Home();
  WhileOpen([&] { EXPECT_EQ(Entry(1, 1, 12), "IN      .M35"); });
  Keys().Extended(Right).Key(key::Enter);
  EXPECT_EQ(FileBox(ui, home + "/sub/*.M35"), home + "/sub/IN.M35");
  // The root: no doubled "/" in the title, and no parent entry.
  WhileOpen([&] {
    EXPECT_NE(Row(9).find(" /*.* "), std::string::npos) << Row(9);
    EXPECT_NE(Entry(0, 1, 3), "../");
  });
  Keys().Key(key::Esc);
  EXPECT_EQ(FileBox(ui, "/"), "");
  EXPECT_EQ(Home(), home);
}

TEST_F(FileBoxTest, RemovedCurrentDirectoryEndsAtOnce) {
  auto cells = ui.screen.Cells();
  fs::path gone = tmp.Path() / "gone";
  fs::create_directories(gone);
  fs::current_path(gone);
  fs::remove(gone);
  // Nothing to list: nothing is shown and no key is read.
  EXPECT_EQ(FileBox(ui, "*.M35"), "");
  EXPECT_EQ(ui.screen.Cells(), cells);
  fs::current_path(tmp.Path());
}

TEST_F(FileBoxTest, MissingDirectoryInTheMaskIsReported) {
  File("X.M35");
  auto cells = ui.screen.Cells();
  std::string home = Home();
  WhileOpen([&] {
    EXPECT_NE(Row(9).find(" Fehler! "), std::string::npos) << Row(9);
    EXPECT_EQ(Text(11, 12, 29), "Verzeichnis nicht erreichbar:");
    EXPECT_EQ(Text(11, 13, 6), "nosuch");
    EXPECT_EQ(Text(11, 15, 20), "Bitte <ESC> dr\x81" "cken ");
  });
  Keys().Key(key::Enter).Key('x');  // only Esc closes the message
  Keys().Key(key::Esc);
  EXPECT_EQ(FileBox(ui, "nosuch/*.M35"), "");
  EXPECT_EQ(ui.screen.Cells(), cells);
  EXPECT_EQ(Home(), home);
  EXPECT_TRUE(Keys().Empty());
}

TEST_F(FileBoxTest, DirectoryThatVanishedBeforeItIsChosenIsReportedAndTheListComesBack) {
  Dir("A");
  File("X.M35");
  std::string home = Home();
  Keys().Extended(Right);
  WhileOpen([&] { fs::remove(tmp.Path() / "A"); });
  Keys().Key(key::Enter);
  WhileOpen([&] {
    EXPECT_EQ(Text(11, 12, 29), "Verzeichnis nicht erreichbar:");
    EXPECT_EQ(Text(11, 13, static_cast<int>(home.size()) + 2), home + "/A");
  });
  Keys().Key(key::Esc);
  // Listed anew without A: ../ X.M35.
  WhileOpen([&] { EXPECT_EQ(Entry(1, 1, 12), "X       .M35"); });
  Keys().Extended(Right).Key(key::Enter);
  EXPECT_EQ(FileBox(ui, "*.M35"), home + "/X.M35");
  EXPECT_EQ(Home(), home);
}

TEST_F(FileBoxTest, DirectoryWithoutReadPermission) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  Dir("locked");
  File("X.M35");
  fs::permissions(tmp.Path() / "locked", fs::perms::owner_exec);
  std::string home = Home();
  // Chosen from the list: reported, and the list comes back.
  Keys().Extended(Right).Key(key::Enter);
  WhileOpen([&] { EXPECT_EQ(Text(11, 12, 29), "Verzeichnis nicht erreichbar:"); });
  Keys().Key(key::Esc).Key(key::Esc);
  EXPECT_EQ(FileBox(ui, "*.M35"), "");
  // Named in the mask: it can be entered but not read, so the box ends with nothing.
  EXPECT_EQ(FileBox(ui, "locked/*.M35"), "");
  EXPECT_EQ(Home(), home);
}

}  // namespace
}  // namespace zeph::testing

namespace zeph::testing {
namespace {

// Names with letters code page 437 lacks: Cyrillic "Privet" and Japanese "tesuto".
const std::string Privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
const std::string Tesuto = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88";

// Such names show one stand-in glyph per character, the dot of a file still in column 9 of its
// entry, and the chosen file is the one on the disk.
TEST_F(FileBoxTest, NamesOutsideTheCodePageShowStandInsAndAreChosenAsTheyAre) {
  tmp.Write(Privet + "/" + Tesuto + ".M35", "LED 1");
  tmp.Write(Privet + "/" + Tesuto + "-long-name-" + Tesuto + ".M35", "x");
  std::string home = Home();
  Keys().Extended(Right);
  WhileOpen([&] { EXPECT_EQ(Entry(1, 1, 7), std::string(6, '\xFE') + "/"); });
  Keys().Key(key::Enter);
  WhileOpen([&] {
    // A long one is cut to its column with the mark that it is cut ("-" sorts before ".").
    EXPECT_EQ(Entry(1, 1, 14), "\xFE\xFE\xFE-long-name~");
    EXPECT_EQ(Entry(2, 1, 12), "\xFE\xFE\xFE     .M35");
    EXPECT_NE(Row(9).find(std::string(6, '\xFE') + "/*.M35 "), std::string::npos) << Row(9);
  });
  Keys().Extended(Right).Extended(Right).Key(key::Enter);
  std::string chosen = FileBox(ui, "*.M35");
  EXPECT_EQ(platform::SystemName(chosen), (tmp.Path() / Privet / (Tesuto + ".M35")).string());
  std::string bytes;
  EXPECT_TRUE(platform::ReadWholeFile(chosen, bytes));
  EXPECT_EQ(bytes, "LED 1");
  EXPECT_EQ(Home(), home);
}

}  // namespace
}  // namespace zeph::testing
