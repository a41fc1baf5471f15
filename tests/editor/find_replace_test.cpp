#include "editor_fixture.h"

#include <gtest/gtest.h>

namespace zeph::testing {
namespace {

using Strings = std::vector<std::string>;

struct FindCase {
  const char* name;
  Strings text;
  int line, column;
  std::string keys;
  Strings expected;
  int expLine, expColumn;
};
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }
class FindReplace : public EditorTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindReplace, MovesTheCursorAndChangesTheText) {
  const FindCase& c = GetParam();
  SetLines(c.text);
  At(c.line, c.column, c.line);
  // Idle polls before the final Esc: a replace that looks for a key finds none.
  Keys().Type(c.keys).Idle(50);
  Edit("");
  EXPECT_EQ(Lines(), c.expected);
  EXPECT_EQ(state.CursorLine, c.expLine);
  EXPECT_EQ(state.CursorColumn, c.expColumn);
}

const std::string S32 = "0123456789abcdefghijklmnopqrstuv";

// Prompts end with Enter.
INSTANTIATE_TEST_SUITE_P(
    Table, FindReplace,
    ::testing::Values(
        FindCase{"whole_word_skips_inside", {"xab ab"}, 1, 1, CtrlKey('Q') + "Fab\rW\r", {"xab ab"}, 1, 7},
        FindCase{"plain_finds_inside", {"xab ab"}, 1, 1, CtrlKey('Q') + "Fab\r\r", {"xab ab"}, 1, 4},
        FindCase{"ignore_case", {"x WORD"}, 1, 1, CtrlKey('Q') + "Fword\ru\r", {"x WORD"}, 1, 7},
        FindCase{"case_matters", {"x WORD word"}, 1, 1, CtrlKey('Q') + "Fword\r\r", {"x WORD word"}, 1, 12},
        FindCase{"umlauts_not_folded", {"\x8E"}, 1, 1, CtrlKey('Q') + "F\x84\rU\r" + EscKey, {"\x8E"}, 1, 1},
        FindCase{"repeat_finds_the_next", {"ab ab ab"}, 1, 1, CtrlKey('Q') + "Fab\r\r" + CtrlKey('L'), {"ab ab ab"}, 1, 6},
        FindCase{"backwards", {"ab ab ab"}, 1, 9, CtrlKey('Q') + "Fab\rb\r", {"ab ab ab"}, 1, 7},
        FindCase{"backwards_repeat", {"ab ab ab"}, 1, 9, CtrlKey('Q') + "Fab\rb\r" + CtrlKey('L'), {"ab ab ab"}, 1, 4},
        FindCase{"backwards_previous_line", {"ab ab", "x"}, 2, 1, CtrlKey('Q') + "Fab\rB\r", {"ab ab", "x"}, 1, 4},
        FindCase{"next_line", {"x", "", "  ab"}, 1, 1, CtrlKey('Q') + "Fab\r\r", {"x", "", "  ab"}, 3, 5},
        FindCase{"backspace_first_cancels", {"ab"}, 1, 2, CtrlKey('Q') + "F" + CtrlKey('H'), {"ab"}, 1, 2},
        FindCase{"enter_first_cancels", {"ab"}, 1, 2, CtrlKey('Q') + "F\r", {"ab"}, 1, 2},
        FindCase{"ctrl_r_reuses", {"ab x ab"}, 1, 1, CtrlKey('Q') + "Fab\r\r" + CtrlKey('Q') + "F" + CtrlKey('R') + "\r" + CtrlKey('R') + "\r", {"ab x ab"}, 1, 8},
        FindCase{"search_of_32_ends_by_itself", {"xxxx" + S32}, 1, 1, CtrlKey('Q') + "F" + S32 + "\r",
                 {"xxxx" + S32}, 1, 37},
        FindCase{"not_found_stays", {"abc", "def"}, 1, 2, CtrlKey('Q') + "Fzz\r\r" + EscKey, {"abc", "def"}, 1, 2},
        FindCase{"replace_asks_once", {"a a a"}, 1, 1, CtrlKey('Q') + "Aa\rX\r\rJ", {"X a a"}, 1, 2},
        FindCase{"replace_answer_n", {"a a a"}, 1, 1, CtrlKey('Q') + "Aa\rX\r\rn", {"a a a"}, 1, 2},
        FindCase{"replace_repeat", {"a a a"}, 1, 1, CtrlKey('Q') + "Aa\rX\r\rJ" + CtrlKey('L') + "j", {"X X a"}, 1, 4},
        FindCase{"replace_global_noquery", {"a1a", "xa"}, 2, 1, CtrlKey('Q') + "Aa\rbb\rgn\r",
                 {"bb1bb", "xbb"}, 2, 4},
        FindCase{"replace_global_backwards", {"a1a", "xa"}, 1, 1, CtrlKey('Q') + "Aa\rbb\rGNB\r",
                 {"bb1bb", "xbb"}, 1, 1},
        FindCase{"empty_replacement_deletes", {"abcabc"}, 1, 1, CtrlKey('Q') + "Ab\r\rGN\r", {"acac"}, 1, 5},
        FindCase{"ctrl_u_stops_replacing", {"a a a"}, 1, 1, CtrlKey('Q') + "Aa\rX\rG\rJ" + CtrlKey('U'), {"X a a"}, 1, 3},
        FindCase{"ctrl_u_stops_noquery", {"a a a"}, 1, 1, CtrlKey('Q') + "Aa\rX\rGN\r" + CtrlKey('U'), {"a a a"}, 1, 1},
        FindCase{"key_during_noquery_goes_on", {"a a a"}, 1, 1, CtrlKey('Q') + "Aa\rX\rGN\rq", {"X X X"}, 1, 6},
        FindCase{"replace_not_found", {"abc"}, 1, 2, CtrlKey('Q') + "Az\rX\r\r" + EscKey, {"abc"}, 1, 2},
        FindCase{"repeat_with_nothing_searched", {"abc"}, 1, 2, CtrlKey('L'), {"abc"}, 1, 2},
        FindCase{"replace_with_empty_search_then_repeat", {"abc"}, 1, 2, CtrlKey('Q') + "A\r" + CtrlKey('L'), {"abc"}, 1, 2},
        FindCase{"find_inactive_while_marking", {"abc"}, 1, 2, CtrlKey('K') + "Y" + CtrlKey('Q') + "F" + CtrlKey('U') + "z", {"azbc"}, 1, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorTest, NotFoundMessageWaitsForEsc) {
  SetLines({"abc"});
  Keys().Type(CtrlKey('Q') + "Fzz\r\r");
  Check([&] { EXPECT_EQ(WinRow(1).substr(0, 33), "Suchbegriff nicht gefunden <ESC> "); });
  Keys().Type("xy");  // ignored while the message waits
  Keys().Key(key::Esc);
  Check([&] { EXPECT_EQ(WinRow(1).substr(3, 5), "Zeile"); });
  Edit("");
  EXPECT_EQ(Lines(), (Strings{"abc"}));
}

TEST_F(EditorTest, FindBelowTheWindowPutsTheMatchOnTheLowestRow) {
  auto lines = Numbered(40);
  lines[29] = "target";
  SetLines(lines);
  Keys().Type(CtrlKey('Q') + "Ftarget\r\r");
  Check([&] { EXPECT_EQ(Shown(16), "target"); });
  Edit("");
  EXPECT_EQ(state.CursorLine, 30);
  EXPECT_EQ(state.CursorRow, 16);
}

TEST_F(EditorTest, ReplaceQuestionShowsAndMovesTheCursorToTheMatch) {
  SetLines({"xx a"});
  Keys().Type(CtrlKey('Q') + "Aa\rX\r\r");
  Check([&] {
    EXPECT_EQ(WinRow(1).substr(0, 16), "Ersetzen (J/N)? ");
    EXPECT_EQ(ui.screen.Cursor.Row, 5);
  });
  Keys().Idle(4400);  // two looks per poll: some 2200 polls
  Check([&] { EXPECT_EQ(ui.screen.Cursor.Row, 6); EXPECT_EQ(ui.screen.Cursor.Col, 5); });
  Keys().Type("j");
  Edit("");
  EXPECT_EQ(Lines(), (Strings{"xx X"}));
}

struct LastBeforeCase {
  const char* pattern;
  const char* text;
  long limit;
  long expected;
};

TEST(FindLastBefore, Table) {
  const LastBeforeCase cases[] = {
      {"ab", "abab", 4, 3}, {"ab", "abab", 3, 1}, {"ab", "abab", 1, 0},
      {"ab", "abab", 0, 0}, {"aa", "aaa", 3, 2},  {"x", "abc", 3, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindLastBefore(c.pattern, c.text, c.limit, false), c.expected)
        << c.pattern << " in " << c.text << " up to " << c.limit;
}

}  // namespace
}  // namespace zeph::testing
