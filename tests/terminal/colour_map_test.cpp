// PC attribute bytes as the terminal shows them at each colour depth.
#include "platform/terminal/colour_map.h"

#include <gtest/gtest.h>

#include <set>

namespace zeph::platform {
namespace {

// Terminal colour numbers.
constexpr int Black = 0, Red = 1, Green = 2, Yellow = 3, Blue = 4, Magenta = 5, Cyan = 6, White = 7;

struct LookCase {
  const char* name;
  std::uint8_t attr;
  ColourDepth depth;
  CellLook look;
};
void PrintTo(const LookCase& c, std::ostream* os) { *os << c.name; }
class LookTable : public ::testing::TestWithParam<LookCase> {};

TEST_P(LookTable, Maps) {
  const LookCase& c = GetParam();
  const CellLook got = LookOf(c.attr, c.depth);
  EXPECT_EQ(got.Fg, c.look.Fg) << c.name;
  EXPECT_EQ(got.Bg, c.look.Bg) << c.name;
  EXPECT_EQ(got.Bold, c.look.Bold) << c.name;
  EXPECT_EQ(got.Reverse, c.look.Reverse) << c.name;
}

using D = ColourDepth;
const LookCase kLooks[] = {
    {"LightGreyOnBlue16", 0x17, D::Sixteen, {White, Blue, false, false}},
    {"WhiteOnBlue16", 0x1F, D::Sixteen, {White + 8, Blue, false, false}},
    {"BlackOnCyan16", 0x30, D::Sixteen, {Black, Cyan, false, false}},
    {"YellowOnCyan16", 0x3E, D::Sixteen, {Yellow + 8, Cyan, false, false}},
    {"BlackOnLightGrey16", 0x70, D::Sixteen, {Black, White, false, false}},
    {"DarkGreyOnLightGrey16", 0x78, D::Sixteen, {Black + 8, White, false, false}},
    {"RedOnGreen16", 0x24, D::Sixteen, {Red, Green, false, false}},
    {"BrownIsDarkYellow16", 0x06, D::Sixteen, {Yellow, Black, false, false}},
    {"MagentaOnBrightBlue16", 0x95, D::Sixteen, {Magenta, Blue + 8, false, false}},
    {"BrightBackgroundIsNotBlink16", 0xCF, D::Sixteen, {White + 8, Red + 8, false, false}},
    {"WhiteOnBlue8IsBold", 0x1F, D::Eight, {White, Blue, true, false}},
    {"YellowOnCyan8", 0x3E, D::Eight, {Yellow, Cyan, true, false}},
    {"BrightBackground8FallsToDark", 0xC1, D::Eight, {Blue, Red, false, false}},
    {"MonoNormal", 0x07, D::Mono, {White, Black, false, false}},
    {"MonoBright", 0x0F, D::Mono, {White, Black, true, false}},
    {"MonoHighlightIsReverse", 0x70, D::Mono, {White, Black, false, true}},
    {"MonoBlackOnCyanIsReverse", 0x30, D::Mono, {White, Black, false, true}},
    {"MonoFrameYellowOnCyanIsBold", 0x3E, D::Mono, {White, Black, true, false}},
    {"MonoDesktopGreyOnBlueIsNormal", 0x17, D::Mono, {White, Black, false, false}},
    {"MonoHelpHighlightDarkGreyOnGrey", 0x78, D::Mono, {White, Black, true, true}},
};
INSTANTIATE_TEST_SUITE_P(Colours, LookTable, ::testing::ValuesIn(kLooks),
                         [](const auto& info) { return std::string(info.param.name); });

struct PairCase {
  const char* name;
  int colours, pairs;
};
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }
class PairTable : public ::testing::TestWithParam<PairCase> {};

TEST_P(PairTable, EveryCombinationHasItsOwnPairWithinTheTerminalsRange) {
  const PairCase& c = GetParam();
  std::set<int> used;
  for (int fg = 0; fg < c.colours; ++fg) {
    for (int bg = 0; bg < c.colours; ++bg) {
      const int p = PairOf(fg, bg, c.colours, c.pairs);
      EXPECT_GE(p, 0);
      EXPECT_LT(p, c.pairs) << "pair beyond what the terminal offers";
      EXPECT_TRUE(used.insert(p).second) << fg << " on " << bg << " shares a pair";
    }
  }
  if (PairZeroIsOurs(c.colours, c.pairs)) {
    EXPECT_EQ(PairOf(c.colours - 1, Black, c.colours, c.pairs), 0);
  } else {
    EXPECT_EQ(used.count(0), 0u) << "the terminal's default pair was taken";
  }
}

const PairCase kPairs[] = {
    {"EightColours64Pairs", 8, 64},
    {"EightColoursManyPairs", 8, 256},
    {"SixteenColours256Pairs", 16, 256},
    {"SixteenColoursManyPairs", 16, 65536},
};
INSTANTIATE_TEST_SUITE_P(Colours, PairTable, ::testing::ValuesIn(kPairs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeph::platform
