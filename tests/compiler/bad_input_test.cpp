// Bad tables and bad sources: no crash, nothing stored outside the arrays (the sanitizer build
// runs these too), and the error the compiler gives for them.
#include <gtest/gtest.h>

#include "rig.h"

namespace zeph::test {
namespace {

struct BadCase {
  const char* name;
  bool is8048;
  int startPage;
  std::string table;
  std::string source;
  int error;          // expected ErrorCode after the compile (the last error of the line wins)
  unsigned line;      // expected LineNumber (a final line feed closes one more, empty line)
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

std::string Names(int n) {
  std::string r;
  for (int i = 1; i <= n; ++i) r += "D V" + std::to_string(i) + " " + std::to_string(i % 256) + "\r\n";
  return r;
}

std::string Binary() {
  std::string r;
  for (int i = 0; i < 256; ++i) r += static_cast<char>(i);
  return r;
}

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, StaysInsideAndReports) {
  const BadCase& c = GetParam();
  Rig r(c.is8048, c.startPage);
  r.settings.CodeLimit = c.is8048 ? 2048 : 8191;
  r.Table(c.table);
  r.Compile(c.source);
  EXPECT_EQ(r.error, c.error);
  EXPECT_EQ(r.state->LineNumber, c.line);
  EXPECT_LE(r.image.CodeLength, CodeImageSize);
  EXPECT_LT(r.image.CodeEnd, CodeImageSize);
  EXPECT_LE(r.table.Count, MaxCommands);
  EXPECT_LE(r.state->VariableCount, MaxVariables + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadCase{"line_of_1000_characters", false, 0, "N XXYY", "N " + std::string(1000, '7') + "\r\n", ErrValueMissing, 1},
        BadCase{"line_of_1000_blanks_then_word", false, 0, "N E4", std::string(1000, ' ') + "N\r\n", 0, 3},
        // Bytes 10 and 13 each end a line: two empty lines, then the unknown command.
        BadCase{"binary_source", false, 0, "N E4", Binary() + Binary(), ErrUnknownCommand, 3},
        BadCase{"binary_table", false, 0, Binary(), "\x21\x22", ErrUnknownCommand, 1},
        BadCase{"hundred_names_fit", false, 0, "D XD", Names(100), 0, 102},
        BadCase{"name_101_refused", false, 0, "D XD", Names(101), ErrProgramTooLong, 101},
        BadCase{"nine_loops_refused", false, 0, "L HS", Repeat("L\r\n", 9), ErrTooManyLoops, 9},
        BadCase{"many_loops_in_one_line", false, 0, "L HSHSHSHSHSHSHSHSHSHS", "L\r\n", ErrTooManyLoops, 1},
        BadCase{"close_without_loop_51", false, 0, "E JSJE", "E\r\n", ErrNoLoopOpen, 1},
        BadCase{"close_without_loop_48", true, 0, "E JSJE", "E\r\n", ErrNoLoopOpen, 1},
        BadCase{"end_with_loop_open", false, 0, "L HS\rS SO", "L\r\nS\r\n", ErrLoopOpen, 2},
        BadCase{"xo_past_the_image", false, 0, "O XO", "O 40 0\r\n", ErrProgramTooLong, 1},
        BadCase{"xo_below_the_image", false, 129, "O XO", "O 128 255\r\n", ErrProgramTooLong, 1},
        BadCase{"in_negative", false, 0, "I IN", "I -1\r\n", ErrBadValue, 1},
        BadCase{"in_above_255", false, 0, "I IN", "I 256\r\n", ErrBadValue, 1},
        BadCase{"in_at_255", false, 0, "I IN", "I 255\r\n", 0, 3},
        BadCase{"code_past_8191", false, 0, "B HX", Repeat("B " + std::string(80, '5') + "\r\n", 210), ErrProgramTooLong, 203},
        BadCase{"code_past_2048_on_8048", true, 0, "B HX", Repeat("B " + std::string(80, '5') + "\r\n", 60), ErrProgramTooLong, 47},
        BadCase{"odd_template", false, 0, "N 7", "N\r\n", ErrBadValue, 1},
        BadCase{"unknown_placeholder", false, 0, "N QQ", "N\r\n", ErrBadValue, 1},
        BadCase{"pr_of_itself", false, 0, "A PR", "A A\r\n", ErrCommandMismatch, 1},
        BadCase{"procedures_past_500", false, 0, "P PD",
                [] {
                  std::string s;
                  for (int i = 0; i < 520; ++i) s += "P Q" + std::to_string(i) + "\r\n";
                  return s;
                }(),
                ErrProgramTooLong, 500},
        BadCase{"nested_procedure_48", true, 0, "P PD", "P A\r\nP B\r\n", ErrNestedProcedure, 2},
        BadCase{"start_page_255_wraps_the_address", false, 255, "B HX", Repeat("B " + std::string(80, '5') + "\r\n", 6), ErrBadValue, 6}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeph::test
