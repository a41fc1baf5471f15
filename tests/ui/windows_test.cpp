// The window stack: clamping, titles, saved cells and the arrangements of SelectWindow.
#include "ui_fixture.h"

namespace zeph::testing {
namespace {

class WindowsTest : public UiFixture {
 protected:
  // Fills the base screen with a pattern, so restoring can be checked cell by cell.
  void Pattern() {
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c)
        ui.screen.At(c, r) = {static_cast<std::uint8_t>('A' + (c + r) % 26), 0x17};
  }
  auto Snapshot() const { return ui.screen.Cells(); }
  void Framed(int x1, int y1, int x2, int y2, std::string_view title = "") {
    ui.windows.OpenWindow(x1, y1, x2, y2, 0x1F, 0x3E, DoubleFrame, title);
  }
};

struct ClampCase {
  const char* name;
  int x1, y1, x2, y2;
  bool framed;
  int ex1, ey1, ex2, ey2;
};

class ClampTest : public WindowsTest, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(ClampTest, OuterRectangle) {
  const ClampCase& c = GetParam();
  ui.windows.OpenWindow(c.x1, c.y1, c.x2, c.y2, 0x07, c.framed ? 0x0F : 0, DoubleFrame, "");
  const WindowRecord& w = ui.windows.Record(1);
  EXPECT_EQ(w.X1, c.ex1);
  EXPECT_EQ(w.Y1, c.ey1);
  EXPECT_EQ(w.X2, c.ex2);
  EXPECT_EQ(w.Y2, c.ey2);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ClampTest,
    ::testing::Values(ClampCase{"beyond_screen", 70, 20, 90, 30, true, 70, 20, 80, 25},
                      ClampCase{"one_column_framed", 10, 5, 10, 9, true, 10, 5, 12, 9},
                      ClampCase{"corner_framed", 80, 25, 80, 25, true, 78, 23, 80, 25},
                      ClampCase{"corner_plain", 80, 25, 80, 25, false, 80, 25, 80, 25},
                      ClampCase{"zero_origin", 0, 0, 5, 5, true, 1, 1, 5, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsTest, TitleTooLongBecomesAsterisks) {
  Framed(13, 15, 55, 18, std::string(45, 'x'));
  EXPECT_EQ(Text(14, 15, 41), std::string(41, '*'));
  EXPECT_EQ(Char(13, 15), 0xC9);
  EXPECT_EQ(Char(55, 15), 0xBB);
}

TEST_F(WindowsTest, TitleIsCentredAndControlBytesColourIt) {
  Framed(1, 1, 80, 10, "\x0E" "ABCDE" "\x14" "FGHIJ");
  // ten visible characters: s = 1 + (79 - 10) / 2 = 35, the title starts at 36
  EXPECT_EQ(Text(36, 1, 10), "ABCDEFGHIJ");
  EXPECT_EQ(Char(35, 1), 0xCD);
  EXPECT_EQ(Char(46, 1), 0xCD);
  EXPECT_EQ(Char(2, 1), 0xCD);
  EXPECT_EQ(Attr(36, 1), 0x0E);
  EXPECT_EQ(Attr(41, 1), 0x40);
  EXPECT_EQ(Attr(35, 1), 0x3E);
}

TEST_F(WindowsTest, CloseRestoresCellsAndOutputGoesInside) {
  Pattern();
  auto before = Snapshot();
  Framed(10, 5, 30, 10);
  ui.console.Write("hello");
  EXPECT_EQ(Text(11, 6, 5), "hello");
  EXPECT_EQ(Attr(11, 6), 0x1F);
  ui.windows.CloseWindow();
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(ui.windows.TopWindow(), 0);
  ui.windows.CloseWindow();  // only the base: nothing happens
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(WindowsTest, SelectZeroThenTopRestoresTheScreen) {
  Pattern();
  Framed(5, 5, 40, 15, "one");
  ui.console.Write("first");
  Framed(20, 8, 60, 20, "two");
  ui.console.Write("second");
  Framed(30, 2, 70, 12, "three");
  ui.console.Write("third");
  auto shown = Snapshot();
  ui.windows.SelectWindow(0);
  EXPECT_EQ(Char(31, 3), 'A' + (31 + 3) % 26);  // the bare base shows through
  ui.windows.SelectWindow(3);
  EXPECT_EQ(Snapshot(), shown);
}

TEST_F(WindowsTest, SelectBringsALowerWindowToTheFrontAndOpenRestoresOrder) {
  Framed(5, 5, 40, 15, "one");
  ui.console.Write("first");
  Framed(20, 8, 60, 20, "two");
  Framed(30, 2, 70, 12, "three");
  ui.console.Write("third");
  auto normal = Snapshot();
  ui.windows.SelectWindow(1);
  EXPECT_EQ(ui.windows.ActiveWindow(), 1);
  EXPECT_EQ(Text(6, 6, 5), "first");
  EXPECT_EQ(Char(40, 15), 0xBC);  // window 1's frame is whole, in front
  // Opening first returns to the normal order, then opens window 4 above window 3.
  Framed(1, 22, 10, 25, "four");
  EXPECT_EQ(ui.windows.TopWindow(), 4);
  EXPECT_EQ(Text(31, 3, 5), "third");
  ui.windows.CloseWindow();
  EXPECT_EQ(Snapshot(), normal);
}

TEST_F(WindowsTest, CloseWhileALowerWindowIsActiveClosesTheTop) {
  Pattern();
  auto before = Snapshot();
  Framed(1, 1, 20, 10, "left");
  Framed(40, 1, 60, 10, "right");
  ui.windows.FocusWindow(1);
  ui.console.Write("L");
  ui.windows.CloseWindow();
  EXPECT_EQ(ui.windows.TopWindow(), 1);
  EXPECT_EQ(Char(2, 2), 'L');
  EXPECT_EQ(Char(41, 2), 'A' + (41 + 2) % 26);
  ui.windows.CloseWindow();
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(WindowsTest, StatusLineKeepsTheActiveWindowAndItsCursor) {
  ui.console.TextAttr = 0x17;
  Framed(10, 5, 30, 10);
  ui.console.Write("abc");
  int x = ui.console.WhereX(), y = ui.console.WhereY();
  ui.windows.StatusLine("Zeile 1");
  EXPECT_EQ(Text(1, 25, 8), "Zeile 1 ");
  EXPECT_EQ(Attr(1, 25), 0x17);  // the desktop attribute saved with the base
  EXPECT_EQ(ui.windows.ActiveWindow(), 1);
  EXPECT_EQ(ui.console.WhereX(), x);
  EXPECT_EQ(ui.console.WhereY(), y);
  EXPECT_EQ(ui.console.TextAttr, 0x1F);
}

TEST_F(WindowsTest, OutOfRangeSelectAndFocusDoNothing) {
  Framed(10, 5, 30, 10);
  auto shown = Snapshot();
  ui.windows.SelectWindow(7);
  ui.windows.FocusWindow(7);
  EXPECT_EQ(ui.windows.ActiveWindow(), 1);
  EXPECT_EQ(Snapshot(), shown);
}

TEST_F(WindowsTest, CloseAllRestoresTheBaseTopFirst) {
  Pattern();
  auto before = Snapshot();
  Framed(5, 5, 40, 15);
  Framed(20, 8, 60, 20);
  ui.windows.SelectWindow(1);
  ui.windows.CloseAll();
  EXPECT_EQ(Snapshot(), before);
}

TEST(FindFromTest, Positions) {
  struct Row {
    const char *pattern, *text;
    long start;
    bool fold;
    long expect;
  } rows[] = {
      {"ab", "xxabab", 1, false, 3}, {"ab", "xxabab", 4, false, 5}, {"ab", "xxabab", 6, false, 0},
      {"AB", "xxabab", 1, false, 0}, {"AB", "xxabab", 1, true, 3},  {"", "abc", 2, false, 2},
      {"", "abc", 4, false, 4},      {"", "abc", 5, false, 0},      {"\x84", "\x8E", 1, true, 0},
  };
  for (const auto& r : rows)
    EXPECT_EQ(FindFrom(r.pattern, r.text, r.start, r.fold), r.expect)
        << r.pattern << " in " << r.text << " from " << r.start;
}

}  // namespace
}  // namespace zeph::testing
