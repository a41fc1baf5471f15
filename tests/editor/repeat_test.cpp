// A held-down key arrives as a run of the same key. Each repetition that is already waiting
// when a redraw starts cuts that redraw short, so the screen is only drawn (and shown) once
// the run ends, and then completely.
#include "editor_fixture.h"

#include <gtest/gtest.h>

namespace zeph::testing {
namespace {

struct HeldCase {
  const char* name;
  int lines;
  int line, row;
  std::uint8_t key;
  int count;
  int expLine, expRow, expLines;
};
void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }
class HeldKey : public EditorTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldKey, KeepsPaceAndEndsInACompletePicture) {
  const HeldCase& c = GetParam();
  SetLines(Numbered(c.lines));
  At(c.line, 1, c.row);
  long rowsBefore = 0, rowsAfter = 0;
  std::vector<std::string> shown;
  Check([&] { rowsBefore = editor.RowsDrawn; });
  Keys().Type(std::string(static_cast<std::size_t>(c.count), static_cast<char>(c.key)));
  Check([&] {
    rowsAfter = editor.RowsDrawn;
    for (int r = 1; r <= 17; ++r) shown.push_back(Shown(r));
  });
  Edit("");
  EXPECT_EQ(state.CursorLine, c.expLine);
  EXPECT_EQ(state.CursorRow, c.expRow);
  auto lines = Lines();
  EXPECT_EQ(static_cast<int>(lines.size()), c.expLines);
  // The picture once the key is let go: the lines from the top of the window down.
  int top = c.expLine - c.expRow;
  for (int r = 1; r <= 17; ++r) {
    std::size_t i = static_cast<std::size_t>(top + r - 1);
    EXPECT_EQ(shown[static_cast<std::size_t>(r - 1)], i < lines.size() ? lines[i] : "") << "row " << r;
  }
  // Every repetition that found the next one waiting gave up its redraw: far fewer rows were
  // drawn than a full window per key.
  EXPECT_LT(rowsAfter - rowsBefore, 17 * c.count / 3);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeldKey,
    ::testing::Values(HeldCase{"line_down", 100, 16, 16, Ctrl('X'), 40, 56, 16, 100},
                      HeldCase{"line_up", 100, 60, 1, Ctrl('E'), 30, 30, 1, 100},
                      HeldCase{"page_down", 400, 1, 1, Ctrl('C'), 25, 376, 1, 400},
                      HeldCase{"page_up", 400, 400, 5, Ctrl('R'), 25, 25, 5, 400},
                      HeldCase{"scroll_up", 100, 20, 1, Ctrl('Z'), 30, 50, 1, 100},
                      HeldCase{"scroll_down", 100, 50, 16, Ctrl('W'), 30, 20, 16, 100},
                      HeldCase{"delete_line", 100, 5, 5, Ctrl('Y'), 30, 5, 5, 70},
                      HeldCase{"split_line", 100, 5, 5, Ctrl('N'), 30, 5, 5, 130}),
    [](const auto& info) { return std::string(info.param.name); });

// One key, one picture: the look for a waiting key before each row must not show the rows
// one by one, so that a terminal gets the window once per key, not in partial frames.
struct PictureCase {
  const char* name;
  int line, row;
  std::uint8_t key;
};
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }
class OnePicture : public EditorTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(OnePicture, PerKey) {
  const PictureCase& c = GetParam();
  SetLines(Numbered(400));
  At(c.line, 1, c.row);
  int before = 0, after = 0;
  Check([&] { before = machine.display.Presents; });
  Keys().Key(c.key);
  Check([&] { after = machine.display.Presents; });
  Edit("");
  EXPECT_LE(after - before, 1) << "partial pictures were shown";
}

INSTANTIATE_TEST_SUITE_P(Table, OnePicture,
                         ::testing::Values(PictureCase{"down_scrolls", 100, 16, Ctrl('X')},
                                           PictureCase{"up_scrolls", 100, 1, Ctrl('E')},
                                           PictureCase{"page_down", 100, 8, Ctrl('C')},
                                           PictureCase{"page_up", 100, 8, Ctrl('R')},
                                           PictureCase{"scroll_up", 100, 8, Ctrl('Z')},
                                           PictureCase{"scroll_down", 100, 8, Ctrl('W')}),
                         [](const auto& info) { return std::string(info.param.name); });

// The commands that scroll the window tell the display which band of rows moved, so that a
// terminal scrolls it; the picture stays what the rows' redraw makes it.
struct MoveCase {
  const char* name;
  int line, row;
  std::uint8_t key;
  int n;  // rows the text moved up
};
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }
class ScrollHint : public EditorTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(ScrollHint, NamesTheTextRows) {
  const MoveCase& c = GetParam();
  SetLines(Numbered(100));
  At(c.line, 1, c.row);
  std::size_t before = 0;
  std::vector<platform::HeadlessDisplay::Move> moves;
  std::vector<std::string> shown;
  Check([&] { before = machine.display.Moves.size(); });
  Keys().Key(c.key);
  Check([&] {
    moves.assign(machine.display.Moves.begin() + static_cast<long>(before), machine.display.Moves.end());
    for (int r = 1; r <= 17; ++r) shown.push_back(Shown(r));
  });
  Edit("");
  ASSERT_EQ(moves.size(), 1u);
  // Text rows 1 to 17 are screen rows 6 to 22, text columns 1 to 75 screen columns 2 to 76.
  EXPECT_EQ(moves[0].Top, 6);
  EXPECT_EQ(moves[0].Bottom, 22);
  EXPECT_EQ(moves[0].Left, 2);
  EXPECT_EQ(moves[0].Right, 76);
  EXPECT_EQ(moves[0].N, c.n);
  const auto lines = Numbered(100);
  const int top = state.CursorLine - state.CursorRow;
  for (int r = 1; r <= 17; ++r) EXPECT_EQ(shown[static_cast<std::size_t>(r - 1)], lines[static_cast<std::size_t>(top + r - 1)]) << "row " << r;
}

INSTANTIATE_TEST_SUITE_P(Table, ScrollHint,
                         ::testing::Values(MoveCase{"down_at_lowest_row", 40, 16, Ctrl('X'), 1},
                                           MoveCase{"up_at_first_row", 40, 1, Ctrl('E'), -1},
                                           MoveCase{"scroll_text_up", 40, 8, Ctrl('Z'), 1},
                                           MoveCase{"scroll_text_down", 40, 8, Ctrl('W'), -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorTest, OtherKeysDuringAHeldKeyEndTheRepetitionAndAreKept) {
  SetLines(Numbered(100));
  At(16, 1, 16);
  Edit(CtrlKey('X') + CtrlKey('X') + "a" + CtrlKey('X'));
  EXPECT_EQ(state.CursorLine, 19);
  auto expected = Numbered(100);
  expected[17] = "aL18";
  EXPECT_EQ(Lines(), expected);
}

TEST_F(EditorTest, AnExtendedKeyDuringAHeldKeyIsKeptWhole) {
  SetLines(Numbered(100));
  At(16, 1, 16);
  Keys().Type(CtrlKey('X') + CtrlKey('X')).Extended(scan::F10);  // F10 leaves
  editor.EditWorkFile();
  EXPECT_EQ(state.CursorLine, 18);
  EXPECT_TRUE(Keys().Empty());
}

TEST_F(EditorTest, HeldDeleteLineStopsOnTheLastLine) {
  SetLines(Numbered(5));
  At(3, 1, 3);
  Edit(std::string(6, Ctrl('Y')));
  // Two lines removed by the held key; the keys that follow empty the last line.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"L1", "L2", ""}));
}

TEST_F(EditorTest, DeleteLineTypedInABurstDoesWhatItDoesTypedSlowly) {
  for (bool burst : {false, true}) {
    SCOPED_TRACE(burst ? "burst" : "slowly");
    SetLines({"a", "b", "c"});
    At(2, 1, 2);
    Keys().Type(CtrlKey('Y'));
    if (!burst) Check([] {});
    Keys().Type(CtrlKey('Y'));
    Edit("");
    // The second ^Y reached the last line and emptied it.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"a", ""}));
  }
}

TEST_F(EditorTest, RedrawsWithoutARepeatingCommandAlwaysComplete) {
  SetLines(Numbered(100));
  At(16, 1, 16);
  // Enter on the lowest row scrolls; the ^X after it is a command of its own.
  Keys().Type(CtrlKey('V') + "\r" + CtrlKey('X'));
  Check([&] { EXPECT_EQ(Shown(1), "L3"); EXPECT_EQ(Shown(17), "L19"); });
  Edit("");
  EXPECT_EQ(state.CursorLine, 18);
}

}  // namespace
}  // namespace zeph::testing
