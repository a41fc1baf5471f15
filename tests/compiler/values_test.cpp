// Values of the source language and the conversions between values and code units.
#include <gtest/gtest.h>

#include "rig.h"

namespace zeph::test {
namespace {

struct ValueCase {
  const char* text;
  int value;       // -999: not checked
  int error;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class Values : public ::testing::TestWithParam<ValueCase> {};

TEST_P(Values, Parse) {
  Rig r;
  Translator t = r.T();
  int v = t.ParseValue(GetParam().text);
  if (GetParam().value != -999) {
    EXPECT_EQ(v, GetParam().value);
  }
  EXPECT_EQ(r.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, Values,
    ::testing::Values(ValueCase{"165", 165, 0}, ValueCase{"7", 7, 0}, ValueCase{"+7", 7, 0},
                      ValueCase{"-1", -1, 0}, ValueCase{"$A5", 165, 0},
                      ValueCase{"$15", 21, 0}, ValueCase{"256", -999, ErrBadValue}, ValueCase{"1X5", 0, ErrBadValue},
                      ValueCase{"65536", -999, 0} /* low 16 bits: 0 */, ValueCase{"A5H", 165, 0},
                      ValueCase{"5H", 5, 0}, ValueCase{"FFH", 255, 0}, ValueCase{"0A5H", -999, ErrBadValue},
                      ValueCase{"H", -999, ErrBadValue}, ValueCase{"G1H", -999, ErrBadValue}, ValueCase{"10100101B", 165, 0},
                      ValueCase{"IOIOOIOIB", 165, 0}, ValueCase{"11111111B", 255, 0},
                      ValueCase{"1020B", -999, ErrBadValue}, ValueCase{"B", -999, ErrBadValue}, ValueCase{"", 0, ErrBadValue},
                      ValueCase{"LED", 0, ErrBadValue}));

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
