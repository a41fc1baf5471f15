// The glyphs the screen shows for code page 437 bytes, and typed characters back to bytes.
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace zeph::platform {
namespace {

struct GlyphCase {
  const char* name;
  std::uint8_t byte;
  char32_t glyph;
};
void PrintTo(const GlyphCase& c, std::ostream* os) { *os << c.name; }
class GlyphTable : public ::testing::TestWithParam<GlyphCase> {};

TEST_P(GlyphTable, ShowsTheUnicodeGlyph) {
  EXPECT_EQ(static_cast<std::uint32_t>(Cp437Glyph(GetParam().byte)), static_cast<std::uint32_t>(GetParam().glyph));
}

const GlyphCase kGlyphs[] = {
    {"NulIsBlank", 0x00, U' '},
    {"BellIsBlankNotABullet", 0x07, U' '},
    {"Smiley", 0x01, U'\u263A'},
    {"RightTriangle", 0x10, U'\u25BA'},
    {"House", 0x7F, U'\u2302'},
    {"Ascii", 'A', U'A'},
    {"Tilde", '~', U'~'},
    {"LowerAUmlaut", 0x84, U'\u00E4'},
    {"LowerOUmlaut", 0x94, U'\u00F6'},
    {"LowerUUmlaut", 0x81, U'\u00FC'},
    {"UpperAUmlaut", 0x8E, U'\u00C4'},
    {"UpperOUmlaut", 0x99, U'\u00D6'},
    {"UpperUUmlaut", 0x9A, U'\u00DC'},
    {"SharpS", 0xE1, U'\u00DF'},
    {"DoubleTopLeft", 0xC9, U'\u2554'},
    {"DoubleTopRight", 0xBB, U'\u2557'},
    {"DoubleBottomLeft", 0xC8, U'\u255A'},
    {"DoubleBottomRight", 0xBC, U'\u255D'},
    {"DoubleHorizontal", 0xCD, U'\u2550'},
    {"DoubleVertical", 0xBA, U'\u2551'},
    {"SingleTopLeft", 0xDA, U'\u250C'},
    {"SingleHorizontal", 0xC4, U'\u2500'},
    {"SingleVertical", 0xB3, U'\u2502'},
    {"FullBlock", 0xDB, U'\u2588'},
    {"LightShade", 0xB0, U'\u2591'},
    {"Degree", 0xF8, U'\u00B0'},
    {"NonBreakingSpaceIsBlank", 0xFF, U' '},
};
INSTANTIATE_TEST_SUITE_P(Cp437, GlyphTable, ::testing::ValuesIn(kGlyphs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cp437, EveryByteShowsAPrintableSingleGlyph) {
  std::set<char32_t> seen;
  for (int b = 0; b < 256; ++b) {
    const char32_t g = Cp437Glyph(static_cast<std::uint8_t>(b));
    EXPECT_GE(static_cast<std::uint32_t>(g), 0x20u) << "byte " << b << " would send a control code";
    EXPECT_NE(static_cast<std::uint32_t>(g), 0x7Fu) << "byte " << b;
    if (g != U' ') {
      EXPECT_TRUE(seen.insert(g).second) << "byte " << b << " shares its glyph";
    }
  }
}

TEST(Cp437, PrintableBytesComeBackFromTheirGlyphs) {
  for (int b = 0x20; b < 0xFF; ++b) {
    if (b == 0x7F) continue;  // the house symbol stands for DEL
    std::uint8_t back = 0;
    ASSERT_TRUE(UnicodeToCp437(Cp437Glyph(static_cast<std::uint8_t>(b)), back)) << "byte " << b;
    EXPECT_EQ(back, b);
  }
}

TEST(Cp437, TypedSymbolsNeverBecomeControlCodes) {
  for (int b = 1; b < 0x20; ++b) {
    if (b == 0x07) continue;  // shown as a blank, which is a space when typed
    std::uint8_t back = 0;
    EXPECT_FALSE(UnicodeToCp437(Cp437Glyph(static_cast<std::uint8_t>(b)), back)) << "byte " << b;
  }
  std::uint8_t back = 0;
  EXPECT_FALSE(UnicodeToCp437(U'\u2302', back));
  EXPECT_FALSE(UnicodeToCp437(U'\u2022', back)) << "the bullet would be the bell";
  EXPECT_FALSE(UnicodeToCp437(U'\u20AC', back)) << "the euro sign has no byte";
  ASSERT_TRUE(UnicodeToCp437(U'\u03B2', back));
  EXPECT_EQ(back, 0xE1) << "beta stands for sharp s";
}

}  // namespace
}  // namespace zeph::platform
