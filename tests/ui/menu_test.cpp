// RunMenu: navigation as a table of (grid, start, keys) to the returned selection value.
#include "ui_fixture.h"

namespace zeph::testing {
namespace {

std::vector<std::string> Numbered(int n, int width) {
  std::vector<std::string> e;
  for (int i = 1; i <= n; ++i) {
    std::string s = "E" + std::to_string(i);
    s.resize(static_cast<std::size_t>(width), ' ');
    e.push_back(s);
  }
  return e;
}

struct NavCase {
  const char* name;
  int n, columns;
  std::uint16_t start;
  std::vector<std::uint8_t> scans;  // extended keys, or EnterKey and EscKey for the plain keys
  std::uint16_t expect;
};

class MenuNav : public UiFixture, public ::testing::WithParamInterface<NavCase> {};

constexpr std::uint8_t EnterKey = 0xFE, EscKey = 0xFD;

TEST_P(MenuNav, Result) {
  const NavCase& c = GetParam();
  for (std::uint8_t s : c.scans) {
    if (s == EnterKey) Keys().Key(key::Enter);
    else if (s == EscKey) Keys().Key(key::Esc);
    else Keys().Extended(s);
  }
  Keys().Key(key::Enter);  // ends menus that are still open after the keys
  std::uint16_t sel = c.start;
  std::uint16_t r = ui.RunMenu(1, 1, 10, c.columns, 9, Numbered(c.n, 8), c.n, sel, false,
                               ui.menuColours);
  EXPECT_EQ(r, c.expect);
  EXPECT_EQ(sel, c.expect);
}

using namespace zeph::scan;
INSTANTIATE_TEST_SUITE_P(
    Menus, MenuNav,
    ::testing::Values(
        // The menu bar: one row of seven.
        NavCase{"bar_up_leaves_with_1", 7, 7, 3, {Up}, MenuLeftUp | 3},
        NavCase{"bar_down_leaves_with_2", 7, 7, 3, {Down}, MenuRightDown | 3},
        NavCase{"bar_left_stops_at_first", 7, 7, 1, {Left}, 1},
        NavCase{"bar_right_stops_at_last", 7, 7, 7, {Right}, 7},
        NavCase{"bar_esc_ignored", 7, 7, 2, {EscKey}, 2},
        // A pull-down: one column of five.
        NavCase{"pull_left", 5, 1, 4, {Left}, MenuLeftUp | 4},
        NavCase{"pull_right", 5, 1, 2, {Right}, MenuRightDown | 2},
        NavCase{"pull_esc", 5, 1, 3, {EscKey}, MenuEscaped},
        NavCase{"pull_up_stops", 5, 1, 1, {Up}, 1},
        NavCase{"pull_down_stops", 5, 1, 5, {Down}, 5},
        NavCase{"pgdn_pgup", 5, 1, 2, {PgDn}, 5},
        NavCase{"pgup", 5, 1, 4, {PgUp}, 1},
        // Seven entries in three columns: R = 3, K = 3.
        NavCase{"grid_right_5_to_3", 7, 3, 5, {Right}, 3},
        NavCase{"grid_right_7_to_2", 7, 3, 7, {Right}, 2},
        NavCase{"grid_right_6_stays", 7, 3, 6, {Right}, 6},
        NavCase{"grid_left_3_to_5", 7, 3, 3, {Left}, 5},
        NavCase{"grid_left_2_to_7", 7, 3, 2, {Left}, 7},
        NavCase{"grid_left_1_stays", 7, 3, 1, {Left}, 1},
        NavCase{"grid_right_1_to_4", 7, 3, 1, {Right}, 4},
        // Selection values on entry: only the low byte counts, 0 and too large read as 1.
        NavCase{"high_byte_ignored", 5, 1, MenuRightDown | 3, {}, 3},
        NavCase{"zero_is_one", 5, 1, 0, {}, 1},
        NavCase{"too_large_is_one", 5, 1, 9, {}, 1},
        NavCase{"single_entry_esc", 1, 1, 1, {EscKey}, MenuEscaped}),
    [](const auto& info) { return std::string(info.param.name); });

class MenuTest : public UiFixture {};

const std::vector<std::string> Options = MenuEntries(
    {"COM         ", "Baud        ", "Prozessor   ", "Startseite  ", "Startadresse",
     "Tabelle     ", "Hilfe       ", "Potokoll    ", "Delay       ", "Load Config ",
     "Save Config "});

TEST_F(MenuTest, LetterSearchStartsAfterTheSelection) {
  std::uint16_t sel = 1;
  Keys().Type("s");
  EXPECT_EQ(ui.RunMenu(1, 1, 13, 1, 14, Options, 11, sel, false, ui.menuColours), 4);
  Keys().Type("S");
  EXPECT_EQ(ui.RunMenu(1, 1, 13, 1, 14, Options, 11, sel, false, ui.menuColours), 5);
  // "B" matches only Baud; from Baud itself, the current entry is chosen.
  sel = 2;
  Keys().Type("b");
  EXPECT_EQ(ui.RunMenu(1, 1, 13, 1, 14, Options, 11, sel, false, ui.menuColours), 2);
  // A letter that starts nothing does nothing; space moves on and wraps; "?" leaves.
  sel = 11;
  Keys().Type("x ?");
  EXPECT_EQ(ui.RunMenu(1, 1, 13, 1, 14, Options, 11, sel, false, ui.menuColours), MenuHelp | 1);
}

TEST_F(MenuTest, BarEntriesAreCentredWithHotLetters) {
  std::uint16_t sel = 2;
  auto bar = MenuEntries({"File", "Edit", "Compile", "Run", "Terminal", "Hexedit", "Options"});
  EXPECT_EQ(ui.RunMenu(1, 1, 11, 7, 11, bar, 7, sel, true, MenuColours{0x17, 0x70, true}), 2);
  EXPECT_EQ(Text(1, 1, 11), "   File    ");
  EXPECT_EQ(Text(12, 1, 11), "   Edit    ");
  EXPECT_EQ(Attr(4, 1), 0x17 ^ 0x08);   // hot letter
  EXPECT_EQ(Attr(5, 1), 0x17);
  EXPECT_EQ(Attr(1, 1), 0x17);
  EXPECT_EQ(Attr(15, 1), 0x70 ^ 0x08);  // the highlighted entry's hot letter
  EXPECT_EQ(Attr(16, 1), 0x70);
  EXPECT_EQ(Attr(12, 1), 0x70);
}

TEST_F(MenuTest, MonochromeHasNoHotLettersAndRestoresTheAttribute) {
  ui.console.TextAttr = 0x1F;
  std::uint16_t sel = 1;
  auto pull = MenuEntries({"Load     ", "New      "});
  ui.RunMenu(1, 1, 13, 1, 11, pull, 2, sel, true, MenuColours{0x07, 0x70, false});
  EXPECT_EQ(Text(1, 1, 9), "Load     ");  // several rows: left-aligned
  EXPECT_EQ(Attr(1, 1), 0x70);
  EXPECT_EQ(Attr(1, 2), 0x07);
  EXPECT_EQ(ui.console.TextAttr, 0x1F);
}

}  // namespace
}  // namespace zeph::testing
