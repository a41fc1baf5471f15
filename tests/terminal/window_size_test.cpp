// The answers to the size query, found among keys typed at the same time.
#include "platform/terminal/window_size.h"

#include <gtest/gtest.h>

namespace zeph::platform {
namespace {

struct AnswerCase {
  const char* name;
  const char* input;
  bool size, device;
  int rows, cols;
  const char* rest;  // what stays for the key decoder
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

const AnswerCase kAnswers[] = {
    {"Xterm", "\x1b[8;24;80t\x1b[?64;1;2c", true, true, 24, 80, ""},
    {"OnlyDevice", "\x1b[?1;2c", false, true, 0, 0, ""},
    {"Nothing", "", false, false, 0, 0, ""},
    {"KeysAroundTheAnswers", "ab\x1b[8;24;80tc\x1b[A\x1b[?62c\r", true, true, 24, 80, "abc\x1b[A\r"},
    {"SizeNotCompleteYet", "\x1b[8;24;8", false, false, 0, 0, "\x1b[8;24;8"},
    {"DeviceNotCompleteYet", "\x1b[8;24;80t\x1b[?6", true, false, 24, 80, "\x1b[?6"},
    {"OtherReportWithEight", "\x1b[8~", false, false, 0, 0, "\x1b[8~"},
    {"MissingColumns", "\x1b[8;24t", false, false, 0, 0, "\x1b[8;24t"},
    {"TooManyDigits", "\x1b[8;123456;80t", false, false, 0, 0, "\x1b[8;123456;80t"},
};

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, AreTakenOutOfTheInput) {
  const AnswerCase& c = GetParam();
  std::string input = c.input;
  const WindowSizeAnswer a = TakeWindowSizeAnswers(input);
  EXPECT_EQ(a.SizeReported, c.size);
  EXPECT_EQ(a.DeviceAnswered, c.device);
  if (c.size) {
    EXPECT_EQ(a.Rows, c.rows);
    EXPECT_EQ(a.Cols, c.cols);
  }
  EXPECT_EQ(input, c.rest);
}

INSTANTIATE_TEST_SUITE_P(WindowSize, Answers, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WindowSize, AnswerSplitOverTwoReads) {
  std::string input = "\x1b[8;24";
  EXPECT_FALSE(TakeWindowSizeAnswers(input).SizeReported);
  input += ";80t";
  const WindowSizeAnswer a = TakeWindowSizeAnswers(input);
  EXPECT_TRUE(a.SizeReported);
  EXPECT_EQ(input, "");
}

TEST(WindowSize, Requests) {
  EXPECT_EQ(WindowSizeQuery(), "\x1b[18t\x1b[c");
  EXPECT_EQ(WindowResizeRequest(25, 80), "\x1b[8;25;80t");
}

}  // namespace
}  // namespace zeph::platform
