// No command makes a line longer than 255 characters by cutting what does not fit: a result
// that would not fit is refused with the bell before anything changes, and one that fits
// exactly is carried out.
#include "editor_fixture.h"

#include <gtest/gtest.h>

namespace zeph::testing {
namespace {

using Strings = std::vector<std::string>;

// Cursor keys for the position questions: ^X down, ^E up, ^D right, ^S left, Enter accepts.
std::string Down(int n) { return std::string(static_cast<std::size_t>(n), Ctrl('X')); }
std::string Up(int n) { return std::string(static_cast<std::size_t>(n), Ctrl('E')); }
std::string Right(int n) { return std::string(static_cast<std::size_t>(n), Ctrl('D')); }
const std::string Home = CtrlKey('Q') + "S", End = CtrlKey('Q') + "D";

struct LongCase {
  const char* name;
  Strings text;
  int line, column;
  std::string keys;
  Strings expected;
  int bells;
  std::string file = {};  // the block file "blk" for ^KR, when given
};
void PrintTo(const LongCase& c, std::ostream* os) { *os << c.name; }
class LongLine : public EditorTest, public ::testing::WithParamInterface<LongCase> {};

TEST_P(LongLine, IsRefusedWholeOrDoneWhole) {
  const LongCase& c = GetParam();
  if (!c.file.empty()) dir.Write("blk", c.file);
  SetLines(c.text);
  At(c.line, c.column, c.line < 16 ? c.line : 16);
  // Idle polls before the final Esc: a replace without questions finds no key waiting.
  Keys().Type(c.keys).Idle(50);
  Edit("");
  EXPECT_EQ(Lines(), c.expected);
  EXPECT_EQ(Bells(), c.bells);
}

std::string S(std::size_t n, char c) { return std::string(n, c); }

// The block deleted from line 2 column 201 to line 4 column 1 leaves 200 A followed by all of
// line 4.
const Strings Spread{"first", S(200, 'A'), "MID", S(199, 'B') + "Z", "last"};
const Strings SpreadFits{"first", S(200, 'A'), "MID", S(55, 'B'), "last"};
const std::string MarkSpread = "\r" + Down(2) + Home + "\r";

INSTANTIATE_TEST_SUITE_P(
    Table, LongLine,
    ::testing::Values(
        LongCase{"delete_joining_over_255", Spread, 2, 201, CtrlKey('K') + "Y" + MarkSpread, Spread, 1},
        LongCase{"delete_joining_to_255", SpreadFits, 2, 201, CtrlKey('K') + "Y" + MarkSpread,
                 {"first", S(200, 'A') + S(55, 'B'), "last"}, 0},
        LongCase{"copy_into_a_long_line", {S(254, 'a'), "xyz"}, 2, 1,
                 CtrlKey('K') + "C\r" + Right(3) + "\r" + Up(1) + End + "\r", {S(254, 'a'), "xyz"}, 1},
        LongCase{"copy_fills_a_line_to_255", {S(252, 'a'), "xyz"}, 2, 1,
                 CtrlKey('K') + "C\r" + Right(3) + "\r" + Up(1) + End + "\r", {S(252, 'a') + "xyz", "xyz"}, 0},
        LongCase{"copy_into_the_middle_of_a_long_line", {S(200, 'a') + S(50, 'b'), "xyzuvw"}, 2, 1,
                 CtrlKey('K') + "C\r" + Right(6) + "\r" + Up(1) + Home + Right(200) + "\r",
                 {S(200, 'a') + S(50, 'b'), "xyzuvw"}, 1},
        LongCase{"copy_lines_whose_last_piece_overflows", {"ab", "cd", S(255, 'x')}, 1, 1,
                 CtrlKey('K') + "C\r" + Down(1) + Right(1) + "\r" + Down(1) + Home + "\r",
                 {"ab", "cd", S(255, 'x')}, 1},
        LongCase{"copy_lines_whose_first_piece_overflows", {"abcdefgh", "z", S(250, 'x')}, 1, 1,
                 CtrlKey('K') + "C\r" + Down(1) + Home + "\r" + Down(1) + End + "\r",
                 {"abcdefgh", "z", S(250, 'x')}, 1},
        LongCase{"move_to_column_256_of_a_full_line", {"abcdef", S(255, 'x')}, 1, 2,
                 CtrlKey('K') + "V\r" + Right(3) + "\r" + Down(1) + End + "\r", {"abcdef", S(255, 'x')}, 1},
        LongCase{"move_into_a_long_line", {"abcdef", S(253, 'x')}, 1, 2,
                 CtrlKey('K') + "V\r" + Right(3) + "\r" + Down(1) + Home + Right(100) + "\r",
                 {"abcdef", S(253, 'x')}, 1},
        LongCase{"move_filling_a_line_to_255", {"abcdef", S(252, 'x')}, 1, 2,
                 CtrlKey('K') + "V\r" + Right(3) + "\r" + Down(1) + End + "\r",
                 {"aef", S(252, 'x') + "bcd"}, 0},
        LongCase{"move_lines_joining_over_255", Spread, 2, 201,
                 CtrlKey('K') + "V" + MarkSpread + Down(1) + "\r", Spread, 1},
        LongCase{"read_into_a_long_line", {S(250, 'a')}, 1, 100, CtrlKey('K') + "Rblk\r", {S(250, 'a')}, 1,
                 "123456"},
        LongCase{"read_lines_into_a_long_line", {S(250, 'a')}, 1, 1, CtrlKey('K') + "Rblk\r", {S(250, 'a')}, 1,
                 "one\r\n123456"},
        LongCase{"replace_growing_a_line", {S(250, 'x') + "ab"}, 1, 1,
                 CtrlKey('Q') + "Aab\rRRRRRRRRRR\rGN\r", {S(250, 'x') + "ab"}, 1},
        LongCase{"replace_growing_a_later_line_changes_no_line", {"ab ab", S(250, 'x') + "ab", "ab"},
                 1, 1, CtrlKey('Q') + "Aab\rRRRRRRRRRR\rGN\r", {"ab ab", S(250, 'x') + "ab", "ab"}, 1},
        LongCase{"replace_growing_a_line_to_255", {S(243, 'x') + "ab"}, 1, 1,
                 CtrlKey('Q') + "Aab\rRRRRRRRRRRRR\rGN\r", {S(243, 'x') + "RRRRRRRRRRRR"}, 0},
        LongCase{"replace_asked_refuses_only_that_match", {S(250, 'x') + "ab", "ab"}, 1, 1,
                 CtrlKey('Q') + "Aab\rRRRRRRRRRR\rG\rJJ", {S(250, 'x') + "ab", "RRRRRRRRRR"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeph::testing
