// The plain expansion of terminfo strings gives the bytes tiparm gives, for the strings of
// the terminal types installed, and leaves every other form to tiparm.
#include "platform/terminal/frame_writer.h"

#include "pty_fixture.h"

#include <gtest/gtest.h>

#include <string>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>
#include <ncursesw/term.h>

namespace zeph::platform {
namespace {

std::string Tiparm(const std::string& cap, int a, int b) {
  const char* s = tiparm(cap.c_str(), a, b);
  return s ? s : "";
}

const int kNumbers[] = {0, 1, 7, 9, 10, 23, 24, 79, 99, 100, 255};

struct FormCase {
  const char* name;
  const char* cap;
  bool plain;  // expanded without tiparm
};
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }
class PlainForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(PlainForms, AsTiparmOrLeftToIt) {
  const FormCase& c = GetParam();
  for (int a : kNumbers)
    for (int b : kNumbers) {
      std::string out;
      ASSERT_EQ(ExpandPlainTerminfo(c.cap, a, b, out), c.plain) << a << "," << b;
      if (c.plain) {
        EXPECT_EQ(out, Tiparm(c.cap, a, b)) << a << "," << b;
      }
      EXPECT_EQ(ExpandTerminfo(c.cap, a, b), Tiparm(c.cap, a, b)) << a << "," << b;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PlainForms,
    ::testing::Values(FormCase{"cursor_address", "\x1b[%i%p1%d;%p2%dH", true},
                      FormCase{"column_then_row", "\x1b[%i%p2%d;%p1%dH", true},
                      FormCase{"count_without_increment", "\x1b[%p1%dX", true},
                      FormCase{"literal_percent", "%%%p1%d%%", true},
                      FormCase{"no_parameters", "\x1b[H", true},
                      FormCase{"padding_kept", "\x1b[%p1%dM$<5>", true},
                      FormCase{"character_output", "\x1b=%p1%' '%+%c", false},
                      FormCase{"width", "\x1b[%p1%2dG", false},
                      FormCase{"conditional_colour", "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m",
                               false},
                      FormCase{"lone_push", "\x1b[%p1%p2%dH", false},
                      FormCase{"trailing_percent", "\x1b[%", false}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

// Every parameterised string the frame writer uses, from the terminal types at hand.
class InstalledTypes : public ::testing::TestWithParam<const char*> {};

TEST_P(InstalledTypes, EveryStringAsTiparm) {
  testing::Pty pty;
  ASSERT_TRUE(pty.Ok());
  int err = 0;
  if (setupterm(GetParam(), pty.Slave(), &err) != OK) GTEST_SKIP() << "no terminfo entry for " << GetParam();
  int plain = 0;
  for (const char* name : {"cup", "hpa", "vpa", "cuu", "cud", "cuf", "ich", "dch", "ech", "csr", "indn", "rin", "il",
                           "dl", "setaf", "setab"}) {
    const char* s = tigetstr(const_cast<char*>(name));
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) continue;
    const std::string cap = s;
    for (int a : kNumbers)
      for (int b : kNumbers) {
        std::string out;
        if (ExpandPlainTerminfo(cap, a, b, out)) {
          ++plain;
          EXPECT_EQ(out, Tiparm(cap, a, b)) << name << " " << a << "," << b;
        }
      }
  }
  del_curterm(cur_term);
  EXPECT_GT(plain, 0) << "no string of " << GetParam() << " took the plain way";
}

INSTANTIATE_TEST_SUITE_P(Types, InstalledTypes,
                         ::testing::Values("xterm-256color", "xterm", "screen", "tmux-256color", "linux", "vt100",
                                           "ansi", "rxvt"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace zeph::platform
