// Values of the source language and the conversions between values and code units.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "rig.h"

namespace zeph::test {
namespace {

struct ValueCase {
  const char* name;
  const char* text;
  std::optional<int> value;  // none: not checked
  int error;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name << " \"" << c.text << '"'; }

class Values : public ::testing::TestWithParam<ValueCase> {};

TEST_P(Values, Parse) {
  Rig r;
  Translator t = r.T();
  int v = t.ParseValue(GetParam().text);
  if (GetParam().value) {
    EXPECT_EQ(v, *GetParam().value);
  }
  EXPECT_EQ(r.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, Values,
    ::testing::Values(ValueCase{"decimal", "165", 165, 0}, ValueCase{"one_digit", "7", 7, 0},
                      ValueCase{"plus_sign", "+7", 7, 0}, ValueCase{"minus_sign", "-1", -1, 0},
                      ValueCase{"dollar_hex", "$A5", 165, 0}, ValueCase{"dollar_hex_digits", "$15", 21, 0},
                      ValueCase{"above_a_byte", "256", std::nullopt, ErrBadValue},
                      ValueCase{"stray_letter", "1X5", 0, ErrBadValue},
                      ValueCase{"above_16_bits", "65536", std::nullopt, 0} /* low 16 bits: 0 */,
                      ValueCase{"suffix_hex", "A5H", 165, 0}, ValueCase{"suffix_hex_one_digit", "5H", 5, 0},
                      ValueCase{"suffix_hex_ff", "FFH", 255, 0},
                      ValueCase{"suffix_hex_three_digits", "0A5H", std::nullopt, ErrBadValue},
                      ValueCase{"suffix_alone", "H", std::nullopt, ErrBadValue},
                      ValueCase{"suffix_hex_bad_digit", "G1H", std::nullopt, ErrBadValue},
                      ValueCase{"binary", "10100101B", 165, 0},
                      ValueCase{"binary_as_letters", "IOIOOIOIB", 165, 0},
                      ValueCase{"binary_ff", "11111111B", 255, 0},
                      ValueCase{"binary_bad_digit", "1020B", std::nullopt, ErrBadValue},
                      ValueCase{"binary_suffix_alone", "B", std::nullopt, ErrBadValue},
                      ValueCase{"empty", "", 0, ErrBadValue}, ValueCase{"unknown_name", "LED", 0, ErrBadValue}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Values, VariablesComeFirstAndTheLastDefinitionWins) {
  Rig r;
  r.state->Variables[1] = {"5", 99};
  r.state->Variables[2] = {"LED", 0x90};
  r.state->Variables[3] = {"LED", 0x91};
  r.state->VariableCount = 4;
  Translator t = r.T();
  EXPECT_EQ(t.ParseValue("5"), 99) << "a name like a number hides the number";
  EXPECT_EQ(t.ParseValue("LED"), 0x91);
  r.state->VariableCount = 1;  // a new compile forgets them
  EXPECT_EQ(t.ParseValue("5"), 5);
}

TEST(Values, ValueToHexAndBack) {
  Rig r;
  Translator t = r.T();
  EXPECT_EQ(t.ValueToHex(165), "A5");
  EXPECT_EQ(t.ValueToHex(0), "00");
  EXPECT_EQ(r.error, 0);
  t.ValueToHex(256);
  EXPECT_EQ(r.error, ErrBadValue);
  r.error = 0;
  t.ValueToHex(-1);
  EXPECT_EQ(r.error, ErrBadValue);
  r.error = 0;
  EXPECT_EQ(t.HexPairToValue("A5"), 165);
  EXPECT_EQ(t.HexPairToValue("0F"), 15);
  EXPECT_EQ(r.error, 0);
  for (const char* bad : {"a5", "G0", "0", "", ":0"}) {
    r.error = 0;
    t.HexPairToValue(bad);
    EXPECT_EQ(r.error, ErrBadValue) << bad;
  }
}

TEST(Values, DecimalOfIgnoresSuffixesAndVariables) {
  EXPECT_EQ(DecimalOf("3"), 3);
  EXPECT_EQ(DecimalOf("A5H"), 0);
  EXPECT_EQ(DecimalOf("-2"), -2);
  EXPECT_EQ(DecimalOf("$10"), 16);
  EXPECT_EQ(DecimalOf(""), 0);
}

}  // namespace
}  // namespace zeph::test
