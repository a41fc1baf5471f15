// The hex editor's cursor: each row of keys ends on an image address, a digit and a cell.
#include "hexedit/hex_cursor.h"

#include "hex_keys.h"

#include <gtest/gtest.h>

namespace zeph {
namespace {

using namespace zeph::hexkeys;

TEST(HexToByte, InverseOfTheTwoDigits) {
  EXPECT_EQ(HexToByte("00"), 0x00);
  EXPECT_EQ(HexToByte("0A"), 0x0A);
  EXPECT_EQ(HexToByte("a5"), 0xA5);
  EXPECT_EQ(HexToByte("FF"), 0xFF);
  EXPECT_EQ(HexToByte("7f"), 0x7F);
}

class CursorKeys : public ::testing::TestWithParam<CursorCase> {};

TEST_P(CursorKeys, AddressDigitAndCell) {
  const CursorCase& c = GetParam();
  CodeImage image;
  for (std::size_t i = 0; i < 512; ++i) image.Bytes[i] = static_cast<std::uint8_t>(i * 5);
  HexCursor cur(image, 0);
  bool done = false;
  for (const KeyPress& k : c.keys) done = cur.Key(k.ch, k.scan).Done || done;
  EXPECT_FALSE(done);
  EXPECT_EQ(cur.PageBase(), c.page);
  EXPECT_EQ(cur.CursorAddress(), c.address);
  EXPECT_EQ(cur.DigitPosition(), c.digit);
  EXPECT_EQ(cur.Column(), c.col);
  EXPECT_EQ(cur.Row(), c.row);
  for (auto [index, value] : c.bytes) EXPECT_EQ(image.Bytes[static_cast<std::size_t>(index)], value) << index;
}

INSTANTIATE_TEST_SUITE_P(Table, CursorKeys, ::testing::ValuesIn(CursorCases()),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(HexCursor, TypedDigitIsReportedWhereItWasTyped) {
  CodeImage image;
  HexCursor cur(image, 0);
  auto s = cur.Key('1', 0);
  EXPECT_TRUE(s.WroteDigit);
  EXPECT_EQ(s.Digit, '1');
  EXPECT_EQ(s.DigitColumn, 9);
  EXPECT_FALSE(s.WroteBlank);
  s = cur.Key('b', 0);
  EXPECT_EQ(s.Digit, 'B');
  EXPECT_EQ(s.DigitColumn, 10);
  EXPECT_TRUE(s.WroteBlank);
  EXPECT_TRUE(cur.Key(platform::key::Esc, 0).Done);
}

}  // namespace
}  // namespace zeph
