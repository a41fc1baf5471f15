// The command-line words that select the port, the desktop colour and the start page.
#include "link_ui_fixture.h"

#include <gtest/gtest.h>

namespace zeph::testing {
namespace {

struct WordsRow {
  const char* name;
  std::vector<std::string> words;
  int comPort;
  int startPage;
  bool greyDesktop;
  std::string shown;  // row 1 of the screen, trailing blanks dropped
};

std::ostream& operator<<(std::ostream& os, const WordsRow& r) { return os << r.name; }

class CommandLine : public LinkUiFixture, public ::testing::WithParamInterface<WordsRow> {};

TEST_P(CommandLine, Words) {
  const WordsRow& row = GetParam();
  ui.console.GotoXY(1, 1);
  link.ParseCommandLine(row.words);
  EXPECT_EQ(settings.ComPort, row.comPort);
  EXPECT_EQ(settings.PortBase, PortBaseOf(row.comPort));
  EXPECT_EQ(settings.StartPage, row.startPage);
  EXPECT_EQ(settings.GreyDesktop, row.greyDesktop);
  std::string r1 = Row(1);
  r1.erase(r1.find_last_not_of(' ') + 1);
  EXPECT_EQ(r1, row.shown);
}

// Only COM2 has a UART behind it in the fixture.
const WordsRow Rows[] = {
    {"none", {}, 2, 129, true, ""},
    {"port2_and_page3", {"2", "P3"}, 2, 3, true, ""},
    {"page_out_of_range_and_hex", {"P8", "PA"}, 2, 129, true, ""},
    {"lower_case_page", {"p0"}, 2, 0, true, ""},
    {"later_words_win", {"P5", "p6"}, 2, 6, true, ""},
    {"two_absent_ports_on_one_line", {"3", "1"}, 1, 129, true,
     "Schnittstelle COM3 nicht vorhanden.Schnittstelle COM1 nicht vorhanden."},
    {"absent_port_stays_selected", {"4"}, 4, 129, true, "Schnittstelle COM4 nicht vorhanden."},
    {"white_desktop_small_s", {"s"}, 2, 129, false, ""},
    {"white_desktop_capital_s", {"S"}, 2, 129, false, ""},
    {"whole_words_only", {"12", "0", "5", "P", "P12", "ss", "prog.m35", "-s"}, 2, 129, true, ""},
};

INSTANTIATE_TEST_SUITE_P(Link, CommandLine, ::testing::ValuesIn(Rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoaderEnvironment, TakesBothVariablesAndCutsThem) {
  Settings s;
  std::string longArgs(300, 'x');
  ApplyLoaderEnvironment(s, [&](const char* name) -> const char* {
    if (std::string(name) == "ZEPH_LOADER") return "/opt/brix/load";
    if (std::string(name) == "ZEPH_LOADER_ARGS") return longArgs.c_str();
    return nullptr;
  });
  EXPECT_EQ(s.LoaderProgram, "/opt/brix/load");
  EXPECT_EQ(s.LoaderArguments, std::string(255, 'x'));

  Settings unset;
  unset.LoaderProgram = "kept";
  ApplyLoaderEnvironment(unset, [](const char*) -> const char* { return nullptr; });
  EXPECT_EQ(unset.LoaderProgram, "kept");
}

TEST(LoaderArguments, SplitAtBlanksWithNothingInterpreted) {
  EXPECT_EQ(SplitLoaderArguments(""), std::vector<std::string>{});
  EXPECT_EQ(SplitLoaderArguments("  \t "), std::vector<std::string>{});
  EXPECT_EQ(SplitLoaderArguments(" -p COM2\t WORK.BIN "),
            (std::vector<std::string>{"-p", "COM2", "WORK.BIN"}));
  EXPECT_EQ(SplitLoaderArguments("'a b' $HOME;rm *"),
            (std::vector<std::string>{"'a", "b'", "$HOME;rm", "*"}));
}

}  // namespace
}  // namespace zeph::testing
