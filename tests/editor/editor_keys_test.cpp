#include "editor_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace zeph::testing {
namespace {

using Strings = std::vector<std::string>;

TEST_F(EditorTest, EmptyTextOpensAsOneEmptyLineAndWritesTheWorkFile) {
  state.SourceFileName = "NEW.M35";
  state.TextLoadedFromFile = true;
  At(7, 9, 4);
  Check([&] {
    EXPECT_NE(Row(4).find("NEW.M35"), std::string::npos);
    EXPECT_EQ(Text(1, 25, 26), "Ende <Esc>,   Help <F1>,  ");
    EXPECT_EQ(WinRow(1).substr(0, 33), "   Zeile 1    Spalte 1   Einf\x81gen");
    EXPECT_EQ(Attr(5, 5), 0x0F);   // the words in high intensity
    EXPECT_EQ(Attr(11, 5), 0x07);  // the numbers in normal intensity
    EXPECT_EQ(ui.keys.MouseStepX, 2);
    EXPECT_EQ(ui.keys.MouseStepY, 5);
  });
  Edit("abc");
  EXPECT_EQ(Lines(), (Strings{"abc"}));
  EXPECT_EQ(WorkFile(), "abc");
  EXPECT_FALSE(state.TextLoadedFromFile);
  EXPECT_EQ(state.CursorColumn, 4);
  EXPECT_EQ(state.CursorLine, 1);
  EXPECT_EQ(ui.keys.MouseStepX, 20);
  EXPECT_EQ(ui.windows.TopWindow(), 0);
  EXPECT_EQ(Text(1, 25, 10), std::string(10, ' '));
}

TEST_F(EditorTest, OpensOnTheLastLineWhenTheLineIsBeyondTheEnd) {
  SetLines(Numbered(10));
  At(50, 1, 16);
  Check([&] { EXPECT_EQ(Shown(10), "L10"); });
  Edit("");
  EXPECT_EQ(state.CursorLine, 10);
  EXPECT_EQ(state.CursorRow, 10);
}

TEST_F(EditorTest, ReopensOnALineBeyond32767) {
  SetLines(Numbered(50000));
  Edit(CtrlKey('Q') + "C");
  EXPECT_EQ(state.CursorLine, 50000);
  Check([&] {
    EXPECT_EQ(WinRow(1).substr(0, 25), "   Zeile 50000Spalte 7   ");
    EXPECT_EQ(Shown(16), "L50000");
  });
  Edit("");
  EXPECT_EQ(state.CursorLine, 50000);
}

TEST_F(EditorTest, LongLineNumbersMoveTheRestOfTheStatusLineAndLeaveNoDigitBehind) {
  SetLines(Numbered(100000));
  Keys().Type(CtrlKey('Q') + "C");
  Check([&] {
    EXPECT_EQ(WinRow(1).substr(0, 35), "   Zeile 100000 Spalte 8   Einf\x81gen");
    EXPECT_EQ(Attr(2 + 16, 5), 0x0F);  // "Spalte" in high intensity
    EXPECT_EQ(Attr(2 + 23, 5), 0x07);  // the column number in normal intensity
  });
  Keys().Type(CtrlKey('V'));
  Check([&] { EXPECT_EQ(WinRow(1).substr(0, 40), "   Zeile 100000 Spalte 8   \x9A" "berschreiben"); });
  Keys().Type(CtrlKey('V') + CtrlKey('E'));
  Check([&] { EXPECT_EQ(WinRow(1).substr(0, 35), "   Zeile 99999Spalte 8   Einf\x81gen  "); });
  Edit("");
  EXPECT_EQ(state.CursorLine, 99999);
}

TEST_F(EditorTest, ColumnEightyStartsScrolledBySix) {
  SetLines({std::string(79, 'a') + "Z"});
  At(1, 80, 1);
  Check([&] {
    EXPECT_EQ(ui.screen.Cursor.Col, 1 + 74);  // window column 74
    EXPECT_EQ(Char(1 + 73, 6), 'a');          // text column 79 at window column 73
    EXPECT_EQ(Char(1 + 74, 6), 'Z');
  });
  Edit("");
}

TEST_F(EditorTest, TypingScrollsHorizontallyAndBack) {
  Keys().Type(std::string(76, 'x') + "y");
  // Column 78: three columns scrolled out, the y at window column 74.
  Check([&] {
    EXPECT_EQ(Char(1 + 74, 6), 'y');
    EXPECT_EQ(ui.screen.Cursor.Col, 1 + 75);
  });
  Keys().Type(CtrlKey('Q') + "S");
  Check([&] { EXPECT_EQ(Char(2, 6), 'x'); EXPECT_EQ(ui.screen.Cursor.Col, 2); });
  Edit("");
  EXPECT_EQ(Lines()[0], std::string(76, 'x') + "y");
  // A second run starts unscrolled again and shows the first columns.
  Check([&] { EXPECT_EQ(Char(2, 6), 'x'); });
  At(1, 1, 1);
  Edit("");
}

TEST_F(EditorTest, ControlCharactersShowAsRedLetters) {
  SetLines({std::string("a\x01\x1B", 3)});
  Check([&] {
    EXPECT_EQ(Char(2, 6), 'a');
    EXPECT_EQ(Attr(2, 6), 0x0B);
    EXPECT_EQ(Char(3, 6), 'A');
    EXPECT_EQ(Attr(3, 6), 0x04);
    EXPECT_EQ(Char(4, 6), '[');
    EXPECT_EQ(Attr(5, 6), 0x0B);  // beyond the end: a light cyan blank
  });
  Edit("");
}

struct LiteralCase {
  const char* name;
  std::string keys;
  std::string line;
};
void PrintTo(const LiteralCase& c, std::ostream* os) { *os << c.name; }
class Literal : public EditorTest, public ::testing::WithParamInterface<LiteralCase> {};

TEST_P(Literal, InsertsTheLowFiveBits) {
  SetLines({"xy"});
  At(1, 2, 1);
  Edit(GetParam().keys);
  EXPECT_EQ(Lines()[0], GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Literal,
    ::testing::Values(LiteralCase{"letter_a", CtrlKey('P') + "A", "x\x01y"},
                      LiteralCase{"small_b", CtrlKey('P') + "b", "x\x02y"},
                      LiteralCase{"esc_does_not_leave", CtrlKey('P') + EscKey, "x\x1By"},
                      LiteralCase{"m_is_refused", CtrlKey('P') + "M", "xy"},
                      LiteralCase{"j_is_refused", CtrlKey('P') + "J", "xy"},
                      LiteralCase{"z_is_refused", CtrlKey('P') + "Z", "xy"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorTest, LiteralOfAnExtendedKeyInsertsNothing) {
  SetLines({"xy"});
  Keys().Key(Ctrl('P')).Extended(scan::F2);  // ^P, F2
  Edit("");
  EXPECT_EQ(Lines()[0], "xy");
}

TEST_F(EditorTest, FullLineDropsATrailingSpaceOrRingsTheBell) {
  SetLines({std::string(254, 'a') + " ", std::string(255, 'b')});
  At(1, 1, 1);
  Edit("X" + CtrlKey('X') + CtrlKey('S') + "Y");
  EXPECT_EQ(Lines()[0], "X" + std::string(254, 'a'));
  EXPECT_EQ(Lines()[1], std::string(255, 'b'));
  EXPECT_EQ(Bells(), 1);
}

TEST_F(EditorTest, TypingAtColumn255ReachesColumn256ThenRingsTheBell) {
  SetLines({""});
  At(1, 255, 1);
  Edit("ab");
  EXPECT_EQ(Lines()[0], std::string(254, ' ') + "a");
  EXPECT_EQ(state.CursorColumn, 256);
  EXPECT_EQ(Bells(), 1);
}

struct ColumnCase {
  const char* name;
  std::string line;
  int column;
  std::string keys;
  int expected;
};
void PrintTo(const ColumnCase& c, std::ostream* os) { *os << c.name; }
class Column : public EditorTest, public ::testing::WithParamInterface<ColumnCase> {};

TEST_P(Column, MovesTheCursor) {
  const ColumnCase& c = GetParam();
  SetLines({c.line, "  next"});
  At(1, c.column, 1);
  Edit(c.keys);
  EXPECT_EQ(state.CursorColumn, c.expected);
  EXPECT_EQ(Lines()[0].substr(0, 3), c.line.substr(0, 3));  // nothing inserted
}

INSTANTIATE_TEST_SUITE_P(
    Table, Column,
    ::testing::Values(ColumnCase{"tab_from_1", "abc", 1, "\t", 8},
                      ColumnCase{"tab_from_7", "abc", 7, "\t", 8},
                      ColumnCase{"tab_from_8", "abc", 8, "\t", 16},
                      ColumnCase{"tab_from_245", "abc", 245, "\t", 248},
                      ColumnCase{"tab_from_246", "abc", 246, "\t", 246},
                      ColumnCase{"left_stops_at_1", "abc", 1, CtrlKey('S'), 1},
                      ColumnCase{"right_stops_at_255", "abc", 255, CtrlKey('D'), 255},
                      ColumnCase{"right_at_256_stays", "abc", 256, CtrlKey('D'), 256},
                      ColumnCase{"right_at_256_in_a_position_question", "abc", 256, CtrlKey('K') + "Y" + CtrlKey('D') + CtrlKey('U'), 256},
                      ColumnCase{"home", "abc", 9, CtrlKey('Q') + "S", 1},
                      ColumnCase{"end_trims", "abc   ", 2, CtrlKey('Q') + "d", 4},
                      ColumnCase{"end_as_ctrl", "abc", 1, CtrlKey('Q') + CtrlKey('D'), 4},
                      ColumnCase{"word_right", "abc def", 2, CtrlKey('F'), 5},
                      ColumnCase{"word_right_to_end", "abc  ", 1, CtrlKey('F'), 6},
                      ColumnCase{"word_left", "abc def", 7, CtrlKey('A'), 5},
                      ColumnCase{"word_left_from_beyond", "abc def", 30, CtrlKey('A'), 5},
                      ColumnCase{"word_left_line_1", "abc", 1, CtrlKey('A'), 1},
                      ColumnCase{"umlaut_is_word", "\x84\x94\xE1 x", 1, CtrlKey('F'), 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorTest, WordRightFromTheEndGoesToTheNextLinesFirstWord) {
  SetLines({"abc", "  xyz"});
  At(1, 4, 1);
  Edit(CtrlKey('F'));
  EXPECT_EQ(state.CursorLine, 2);
  EXPECT_EQ(state.CursorColumn, 3);
}

TEST_F(EditorTest, WordLeftFromColumnOneGoesToThePreviousLinesEnd) {
  SetLines({"abc def", "xyz"});
  At(2, 1, 2);
  Edit(CtrlKey('A'));
  EXPECT_EQ(state.CursorLine, 1);
  EXPECT_EQ(state.CursorColumn, 8);
}

struct MoveCase {
  const char* name;
  int lines;
  int line, row;
  std::string keys;
  int expLine, expRow;
};
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }
class Move : public EditorTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(Move, LandsOnLineAndRow) {
  const MoveCase& c = GetParam();
  SetLines(Numbered(c.lines));
  At(c.line, 2, c.row);
  Edit(c.keys);
  EXPECT_EQ(state.CursorLine, c.expLine);
  EXPECT_EQ(state.CursorRow, c.expRow);
  EXPECT_EQ(state.CursorColumn, 2);  // line moves keep the column
}

INSTANTIATE_TEST_SUITE_P(
    Table, Move,
    ::testing::Values(
        MoveCase{"down_on_last_line", 5, 5, 5, CtrlKey('X'), 5, 5},
        MoveCase{"down", 5, 2, 2, CtrlKey('X'), 3, 3},
        MoveCase{"down_on_lowest_row_scrolls", 30, 16, 16, CtrlKey('X'), 17, 16},
        MoveCase{"up_on_first_line", 5, 1, 1, CtrlKey('E'), 1, 1},
        MoveCase{"up_on_row_1_scrolls", 30, 20, 1, CtrlKey('E'), 19, 1},
        MoveCase{"page_up_from_40_row_5", 50, 40, 5, CtrlKey('R'), 25, 5},
        MoveCase{"page_up_from_10_row_8", 50, 10, 8, CtrlKey('R'), 1, 1},
        MoveCase{"page_up_on_line_1", 50, 1, 1, CtrlKey('R'), 1, 1},
        MoveCase{"page_down_from_1", 20, 1, 1, CtrlKey('C'), 16, 1},
        MoveCase{"page_down_twice", 20, 1, 1, CtrlKey('C') + CtrlKey('C'), 20, 1},
        MoveCase{"page_down_on_last_line", 20, 20, 3, CtrlKey('C'), 20, 3},
        MoveCase{"scroll_down", 30, 20, 5, CtrlKey('W'), 20, 6},
        MoveCase{"scroll_down_on_lowest_row", 30, 20, 16, CtrlKey('W'), 19, 16},
        MoveCase{"scroll_down_at_top_of_text", 30, 5, 5, CtrlKey('W'), 5, 5},
        MoveCase{"scroll_up", 30, 20, 5, CtrlKey('Z'), 20, 4},
        MoveCase{"scroll_up_on_row_1", 30, 20, 1, CtrlKey('Z'), 21, 1},
        MoveCase{"scroll_up_on_last_line", 20, 20, 5, CtrlKey('Z'), 20, 5},
        MoveCase{"top_of_window", 40, 20, 5, CtrlKey('Q') + "E", 16, 1},
        MoveCase{"bottom_of_window", 40, 20, 5, CtrlKey('Q') + "X", 31, 16},
        MoveCase{"bottom_of_window_short_text", 30, 20, 5, CtrlKey('Q') + CtrlKey('X'), 30, 15}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorTest, EndOfTextGoesPastTheLastCharacterOfTheLastLine) {
  SetLines(Numbered(30));
  At(5, 1, 5);
  Keys().Type(CtrlKey('Q') + "c");
  Check([&] { EXPECT_EQ(Shown(16), "L30"); EXPECT_EQ(Shown(1), "L15"); });
  Edit("");
  EXPECT_EQ(state.CursorLine, 30);
  EXPECT_EQ(state.CursorRow, 16);
  EXPECT_EQ(state.CursorColumn, 4);
}

TEST_F(EditorTest, LineDownOnTheLowestRowScrollsTheWindow) {
  SetLines(Numbered(30));
  At(16, 1, 16);
  Keys().Type(CtrlKey('X'));
  Check([&] {
    EXPECT_EQ(Shown(1), "L2");
    EXPECT_EQ(Shown(16), "L17");
    EXPECT_EQ(Shown(17), "L18");  // the row below the lowest cursor row
  });
  Edit("");
}

TEST_F(EditorTest, TopAndBottomOfWindowOnlyMoveTheCursor) {
  SetLines(Numbered(40));
  At(20, 1, 5);
  std::vector<std::string> before;
  auto textRows = [&] {
    std::vector<std::string> v;
    for (int r = 1; r <= 17; ++r) v.push_back(WinRow(r + 1));
    return v;
  };
  Check([&] { before = textRows(); });
  Keys().Type(CtrlKey('Q') + "e");
  Check([&] { EXPECT_EQ(textRows(), before); });
  Keys().Type(CtrlKey('Q') + "x");
  Check([&] { EXPECT_EQ(Shown(1), "L16"); EXPECT_EQ(Shown(17), "L32"); });
  Edit("");
  EXPECT_EQ(state.CursorLine, 31);
}

struct EditCase {
  const char* name;
  Strings text;
  int line, column;
  std::string keys;
  Strings expected;
  int expLine, expColumn;
  int bells;
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }
class EditKeys : public EditorTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditKeys, ChangeTheText) {
  const EditCase& c = GetParam();
  SetLines(c.text);
  At(c.line, c.column, c.line < 16 ? c.line : 16);
  Edit(c.keys);
  EXPECT_EQ(Lines(), c.expected);
  EXPECT_EQ(state.CursorLine, c.expLine);
  EXPECT_EQ(state.CursorColumn, c.expColumn);
  EXPECT_EQ(Bells(), c.bells);
}

const std::string A200(200, 'a'), B100(100, 'b');

INSTANTIATE_TEST_SUITE_P(
    Table, EditKeys,
    ::testing::Values(
        EditCase{"insert", {"ac"}, 1, 2, "b", {"abc"}, 1, 3, 0},
        EditCase{"insert_beyond_end_pads", {"a"}, 1, 4, "x", {"a  x"}, 1, 5, 0},
        EditCase{"overwrite", {"abc"}, 1, 2, CtrlKey('V') + "XYZ", {"aXYZ"}, 1, 5, 0},
        EditCase{"backspace", {"abc"}, 1, 3, CtrlKey('H'), {"ac"}, 1, 2, 0},
        EditCase{"backspace_beyond_end_moves", {"abc"}, 1, 6, CtrlKey('H'), {"abc"}, 1, 5, 0},
        EditCase{"backspace_joins", {"ab  ", "cd"}, 2, 1, CtrlKey('H'), {"ab  cd"}, 1, 5, 0},
        EditCase{"backspace_on_line_1", {"ab"}, 1, 1, CtrlKey('H'), {"ab"}, 1, 1, 0},
        EditCase{"backspace_join_over_255", {A200, B100}, 2, 1, CtrlKey('H'), {A200, B100}, 1, 201, 1},
        EditCase{"del", {"abc"}, 1, 2, CtrlKey('G'), {"ac"}, 1, 2, 0},
        EditCase{"del_beyond_end_joins_with_spaces", {"ab", "cd"}, 1, 5, CtrlKey('G'), {"ab  cd"}, 1, 5, 0},
        EditCase{"del_on_last_line_end", {"ab"}, 1, 3, CtrlKey('G'), {"ab"}, 1, 3, 0},
        EditCase{"join_of_exactly_255", {std::string(155, 'a'), B100}, 1, 156, CtrlKey('G'),
                 {std::string(155, 'a') + B100}, 1, 156, 0},
        EditCase{"join_over_255_refused", {std::string(156, 'a'), B100}, 1, 157, CtrlKey('G'),
                 {std::string(156, 'a'), B100}, 1, 157, 1},
        EditCase{"delete_word", {"abc  def"}, 1, 1, CtrlKey('T'), {"def"}, 1, 1, 0},
        EditCase{"delete_word_non_word_char", {"a+-b"}, 1, 2, CtrlKey('T'), {"a-b"}, 1, 2, 0},
        EditCase{"delete_word_beyond_end_joins", {"ab", "cd"}, 1, 4, CtrlKey('T'), {"ab cd"}, 1, 4, 0},
        EditCase{"delete_line", {"a", "b", "c"}, 2, 3, CtrlKey('Y'), {"a", "c"}, 2, 1, 0},
        EditCase{"delete_first_line", {"a", "b"}, 1, 1, CtrlKey('Y'), {"b"}, 1, 1, 0},
        EditCase{"delete_last_line_empties_it", {"a", "b"}, 2, 2, CtrlKey('Y'), {"a", ""}, 2, 1, 0},
        EditCase{"delete_to_end", {"abcdef"}, 1, 3, CtrlKey('Q') + "Y", {"ab"}, 1, 3, 0},
        EditCase{"delete_to_end_beyond", {"ab"}, 1, 5, CtrlKey('Q') + CtrlKey('Y'), {"ab"}, 1, 5, 0},
        EditCase{"restore_line", {"abc"}, 1, 4, "xyz" + CtrlKey('Q') + "L", {"abc"}, 1, 4, 0},
        EditCase{"restore_line_after_store", {"abc", "d"}, 1, 4, "x" + CtrlKey('X') + CtrlKey('E') + CtrlKey('Q') + "l", {"abcx", "d"},
                 1, 5, 0},
        EditCase{"restore_after_backspace_join", {"abc", "def", "ghi"}, 2, 1, CtrlKey('H') + CtrlKey('Q') + "L",
                 {"abc", "def", "ghi"}, 1, 4, 0},
        EditCase{"restore_after_del_join", {"abc", "def", "ghi"}, 2, 4, CtrlKey('G') + CtrlKey('Q') + "L",
                 {"abc", "def", "ghi"}, 2, 4, 0},
        EditCase{"restore_after_del_join_with_spaces", {"ab", "cd"}, 1, 5, CtrlKey('G') + CtrlKey('Q') + "L",
                 {"ab", "cd"}, 1, 3, 0},
        EditCase{"restore_after_typing_and_join", {"abc", "def"}, 1, 4, "x" + CtrlKey('G') + CtrlKey('Q') + "L",
                 {"abc", "def"}, 1, 4, 0},
        EditCase{"restore_after_two_joins", {"a", "b", "c"}, 1, 2, CtrlKey('G') + CtrlKey('G') + CtrlKey('Q') + "L",
                 {"a", "b", "c"}, 1, 2, 0},
        EditCase{"restore_after_joining_an_edited_line", {"abc", "def"}, 2, 4, "x" + CtrlKey('Q') + "S" + CtrlKey('H') + CtrlKey('Q') + "L",
                 {"abc", "defx"}, 1, 4, 0},
        EditCase{"restore_after_word_delete_join", {"ab", "cd"}, 1, 3, CtrlKey('T') + CtrlKey('Q') + "L", {"ab", "cd"}, 1, 3, 0},
        EditCase{"enter_splits", {"abcd"}, 1, 3, "\r", {"ab", "cd"}, 2, 1, 0},
        EditCase{"enter_at_end_adds_line", {"ab"}, 1, 3, "\r", {"ab", ""}, 2, 1, 0},
        EditCase{"enter_overwrite_moves_down", {"ab", "cd"}, 1, 2, CtrlKey('V') + "\r", {"ab", "cd"}, 2, 1, 0},
        EditCase{"enter_overwrite_last_line", {"ab"}, 1, 2, CtrlKey('V') + "\r", {"ab"}, 1, 1, 0},
        EditCase{"ctrl_n_splits_in_place", {"abcd"}, 1, 3, CtrlKey('N'), {"ab", "cd"}, 1, 3, 0},
        EditCase{"visited_line_is_trimmed", {"a   ", "b   "}, 1, 1, "", {"a", "b   "}, 1, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorTest, OtherFunctionKeysTypeNothing) {
  SetLines({"ab"});
  Keys().Extended(scan::F2).Extended(ScanF11);  // F2, F11
  Edit("");
  EXPECT_EQ(Lines(), (Strings{"ab"}));
  EXPECT_TRUE(ui.keys.PendingKeys.empty());
}

TEST_F(EditorTest, FunctionKeysAfterAPrefixTypeNothing) {
  SetLines({"ab"});
  Keys().Key(Ctrl('Q')).Extended(scan::F1);  // ^Q, F1
  Keys().Key(Ctrl('K')).Extended(scan::F2);  // ^K, F2
  Keys().Key(Ctrl('P')).Extended(ScanF3);  // ^P, F3
  Edit("");
  EXPECT_EQ(Lines(), (Strings{"ab"}));
}

TEST_F(EditorTest, OverwriteModeIsShownAndKept) {
  Keys().Type(CtrlKey('V'));
  Check([&] { EXPECT_EQ(WinRow(1).substr(25, 13), "\x9A" "berschreiben"); });
  Edit("");
  EXPECT_TRUE(editor.Overwrite);
  Check([&] { EXPECT_EQ(WinRow(1).substr(25, 13), "\x9A" "berschreiben"); });
  Edit(CtrlKey('V'));
  EXPECT_FALSE(editor.Overwrite);
}

struct LeaveCase {
  const char* name;
  std::vector<platform::RawKey> keys;
};
void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.name; }
class Leave : public EditorTest, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(Leave, LikeEsc) {
  SetLines({"abc  "});
  for (auto k : GetParam().keys) Keys().Key(k.Char, k.Scan);
  editor.EditWorkFile();
  EXPECT_TRUE(Keys().Empty());
  EXPECT_EQ(WorkFile(), "abc");
  EXPECT_EQ(ui.windows.TopWindow(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Leave,
    ::testing::Values(LeaveCase{"f10", {{0, scan::F10}}}, LeaveCase{"kd", {{Ctrl('K'), 0}, {'d', 0}}},
                      LeaveCase{"kx", {{Ctrl('K'), 0}, {'X', 0}}}, LeaveCase{"ks", {{Ctrl('K'), 0}, {Ctrl('S'), 0}}},
                      LeaveCase{"kq", {{Ctrl('K'), 0}, {'q', 0}}}, LeaveCase{"km", {{Ctrl('K'), 0}, {'M', 0}}},
                      LeaveCase{"k_enter", {{Ctrl('K'), 0}, {key::Enter, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorTest, LowMemoryIsReportedOnEveryPass) {
  text.HeapBudget = LowMemoryLimit + 10;
  SetLines({"abc"});
  Check([&] { EXPECT_EQ(WinRow(1).substr(0, 13), "SpeicherVoll!"); });
  Edit("x");
  EXPECT_EQ(Bells(), 2);
  EXPECT_EQ(Lines(), (Strings{"xabc"}));
}

TEST_F(EditorTest, FailedWorkFileWriteIsReportedAndTheTextKept) {
  std::filesystem::create_directory(dir.Path() / "WORK.M35");
  SetLines({"keep"});
  Keys().Type("x").Key(key::Esc);
  Check([&] {
    bool shown = false;
    for (int r = 1; r <= 25; ++r)
      if (Row(r).find("WORK.M35") != std::string::npos) shown = true;
    EXPECT_TRUE(shown);
    EXPECT_EQ(ui.windows.TopWindow(), 1);
  });
  Keys().Type(" ");
  editor.EditWorkFile();
  EXPECT_EQ(Lines(), (Strings{"xkeep"}));
  EXPECT_EQ(ui.windows.TopWindow(), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "WORK.M35"));
}

// The editor's finer mouse steps last as long as its window; then the caller's come back, also
// after a compile error opened it.
TEST_F(EditorTest, GivesTheCallersMouseStepsBack) {
  SetLines(Numbered(3));
  ui.keys.MouseStepX = 7;
  ui.keys.MouseStepY = 9;
  Check([&] {
    EXPECT_EQ(ui.keys.MouseStepX, 2);
    EXPECT_EQ(ui.keys.MouseStepY, 5);
  });
  Edit("");
  EXPECT_EQ(ui.keys.MouseStepX, 7);
  EXPECT_EQ(ui.keys.MouseStepY, 9);
  Keys().Key(key::Esc);
  editor.EditAfterError(2);
  EXPECT_EQ(ui.keys.MouseStepX, 7);
  EXPECT_EQ(ui.keys.MouseStepY, 9);
}

TEST_F(EditorTest, EditAfterErrorOpensOnTheErrorLine) {
  SetLines(Numbered(30));
  state.ErrorText = "Fehler 3 in Zeile 25 : unbekannt";
  At(2, 1, 2);
  Keys().Type(CtrlKey('X'));
  Check([&] {
    EXPECT_NE(Row(4).find("Fehler 3 in Zeile 25"), std::string::npos);
    EXPECT_EQ(WinRow(1).substr(9, 5), "26   ");
  });
  Keys().Key(key::Esc);
  EXPECT_EQ(editor.EditAfterError(25), 26);
  EXPECT_EQ(state.CursorLine, 2);
  EXPECT_EQ(WorkFile().substr(0, 4), "L1\r\n");
}

TEST_F(EditorTest, HelpKeyShowsTheHelpAndTypesNothing) {
  SetLines({"ab"});
  Keys().Extended(scan::F1);
  Keys().Key(key::Esc);  // leaves the help viewer (whatever it shows without a help file)
  Keys().Then([&] { EXPECT_EQ(ui.windows.TopWindow(), 1); });
  Edit("");
  EXPECT_EQ(Lines(), (Strings{"ab"}));
}

// F1 opens the topic of the command under the cursor (or just behind it), else the start topic.
struct HelpKeyCase {
  const char* name;
  std::string line;
  int column;
  const char* shown;  // the first line of the topic's window
};

void PrintTo(const HelpKeyCase& c, std::ostream* os) { *os << c.name; }

class EditorHelpKey : public EditorTest, public ::testing::WithParamInterface<HelpKeyCase> {};

TEST_P(EditorHelpKey, OpensTheCommandsTopic) {
  const HelpKeyCase& c = GetParam();
  dir.Write("T.HLP", "#Anfang\r\n1 1 40 5\r\nStartseite#\r\nhelpend\r\n"
                     "#ROT_LINKS\r\n1 1 40 5\r\nROTIERE_LINKS, ROTIERE_LINKS2\r\n\r\nLADE#\r\nhelpend\r\n"
                     "#LADE\r\n1 1 40 5\r\nLADE wert#\r\nhelpend\r\n");
  ui.help.Bind((dir.Path() / "T.HLP").string());
  SetLines({c.line});
  At(1, c.column, 1);
  Keys().Extended(scan::F1);
  Check([&] { EXPECT_EQ(Text(2, 2, static_cast<int>(std::strlen(c.shown))), c.shown); });
  Keys().Key(key::Esc);
  Edit("");
  EXPECT_EQ(Lines(), (Strings{c.line}));
}

INSTANTIATE_TEST_SUITE_P(
    Words, EditorHelpKey,
    ::testing::Values(HelpKeyCase{"on_the_command", "  LADE 5", 4, "LADE wert"},
                      HelpKeyCase{"lower_case", "lade 5", 1, "LADE wert"},
                      HelpKeyCase{"just_behind_it", "LADE", 5, "LADE wert"},
                      HelpKeyCase{"named_in_a_heading_only", "ROTIERE_LINKS", 3, "ROTIERE_LINKS"},
                      HelpKeyCase{"word_of_the_text_is_no_heading", "NAME LADE2", 1, "Startseite"},
                      HelpKeyCase{"part_of_a_longer_name", "ROTIERE", 2, "Startseite"},
                      HelpKeyCase{"on_the_blank_after_it", "LADE 5", 5, "LADE wert"},
                      HelpKeyCase{"between_words", "LADE  5", 6, "Startseite"},
                      HelpKeyCase{"past_the_end", "LADE", 9, "Startseite"},
                      HelpKeyCase{"empty_line", "", 1, "Startseite"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeph::testing
