// A whole compile without the screen: reset, the byte loop, the rebuild of the code image,
// the listing and the error report's text.
#include <gtest/gtest.h>

#include "rig.h"

namespace zeph::test {
namespace {

const char* kTable = "NAME1 74 XX\rName2 E4 ; comment\r\rSCHLEIFE HS\rENDE JSJE\rX 7003020000JZ";

TEST(Compile, WorkedExampleOfTheLineSyntax) {
  Rig r(false, 0);
  r.settings.StartAddress = 80;
  r.Table(kTable);
  r.Compile("; a comment line\r\nname1 A5H\r\nNAME2");
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.image.CodeLength, 83);
  EXPECT_EQ(r.image.CodeEnd, 82);
  EXPECT_EQ(r.Code(78), "00 00 74 A5 E4");
  EXPECT_EQ(r.image.Bytes[80], 0x74);
  EXPECT_EQ(r.image.Bytes[81], 0xA5);
  EXPECT_EQ(r.image.Bytes[82], 0xE4);
  EXPECT_EQ(r.state->LineNumber, 4);
  // Source echo, address, units, the 8051's clear-to-end-of-line.
  EXPECT_EQ(r.sink.screen,
            "; a comment line|  0050   <eol>\n"
            "name1 A5H|  0050   74A5<eol>\n"
            "NAME2|  0052   E4<eol>\n");
}

TEST(Compile, StopsAfterTheFirstLineWithAnError) {
  Rig r(false, 0);
  r.Table(kTable);
  r.Compile("NAME1 1\rNAME2\rNAME1 1FFH\rNAME2\rNAME2");
  EXPECT_EQ(r.error, ErrBadValue);
  EXPECT_EQ(r.state->LineNumber, 3);
  EXPECT_EQ(r.sink.screen.find("NAME2|  0054"), std::string::npos) << "line 4 is neither shown nor translated";
  EXPECT_EQ(r.image.CodeLength, 80 + 5) << "the error line still stores its units";
}

TEST(Compile, CarriageReturnsOnly) {
  Rig r(false, 0);
  r.Table(kTable);
  r.Compile("\r\r\r");
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.state->LineNumber, 4);
  EXPECT_EQ(r.image.CodeEnd, 79);
}

TEST(Compile, LastLineWithoutLineEndIsTranslated) {
  Rig r(false, 0);
  r.Table(kTable);
  r.Compile("NAME2\rNAME2");
  EXPECT_EQ(r.Code(80), "E4 E4");
}

TEST(Compile, EightyFortyEightShowsPaddingAndNoClear) {
  Rig r(true, 0);
  r.settings.StartAddress = 0xEF;
  r.Table("N 2301");
  r.Compile("N\rN");
  EXPECT_EQ(r.sink.screen, "N|  00EF   2301\nN|  00F1   " + std::string(30, '0') + "2301\n");
  EXPECT_EQ(r.image.CodeLength, 0x102);
  EXPECT_EQ(r.sink.screen.find("<eol>"), std::string::npos);
  EXPECT_EQ(r.Unit(0x100), "23");
}

TEST(Compile, TooLongEndsInError6AndStaysInsideTheImage) {
  Rig r(false, 0);
  r.Table("B HX");
  std::string line = "B " + std::string(80, '1') + "\r";
  std::string source;
  for (int i = 0; i < 300; ++i) source += line;  // 12000 bytes of code
  r.Compile(source);
  EXPECT_EQ(r.error, ErrProgramTooLong);
  EXPECT_EQ(r.state->LineNumber, (8191 - 80) / 40 + 1);
  EXPECT_LE(r.image.CodeLength, CodeImageSize);
  EXPECT_EQ(r.image.CodeEnd, r.image.CodeLength - 1);
  EXPECT_EQ(r.image.Bytes[8191], 0x11);
}

TEST(Compile, StartAddressBeyondTheImage) {
  Rig r(false, 0);
  r.settings.StartAddress = 16383;
  r.Table(kTable);
  r.Compile("NAME2");
  EXPECT_EQ(r.error, ErrProgramTooLong);
  EXPECT_LE(r.image.CodeLength, CodeImageSize);
}

TEST(Compile, ProceduresOfThePreviousCompileAreForgottenByTheDriver) {
  Rig r(false, 0);
  r.Table("P PD\rZ 22");
  r.Compile("P SUB\rZ\rSUB");
  EXPECT_EQ(r.error, 0);
  r.table.DropAddedCommands();
  r.Compile("SUB");
  EXPECT_EQ(r.error, ErrUnknownCommand);
}

// Bytes 0 to 2095 are cleared by every rebuild; bytes above keep a longer compile's code.
// The splitter takes a line in a row exactly as it takes it byte by byte: the same words, cut
// at the same length, and the same state for a line that goes on in the next piece.
struct SplitCase {
  const char* name;
  std::string line;
};

class LineInARow : public testing::TestWithParam<SplitCase> {};

TEST_P(LineInARow, SplitsAsByteByByte) {
  const std::string& line = GetParam().line;
  for (std::size_t cut = 0; cut <= line.size(); ++cut) {
    Rig bytes, row;
    Translator a = bytes.T(), b = row.T();
    for (unsigned char c : line) a.FeedByte(c);
    b.FeedLine(std::string_view(line).substr(0, cut));
    b.FeedLine(std::string_view(line).substr(cut));
    EXPECT_EQ(row.state->LineState, bytes.state->LineState) << "cut at " << cut;
    EXPECT_EQ(row.state->Fields, bytes.state->Fields) << "cut at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Splitter, LineInARow,
    testing::Values(SplitCase{"empty", ""}, SplitCase{"blanks_only", "   \t  "},
                    SplitCase{"command_and_values", "  lade 5  a5h\r"},
                    SplitCase{"tab_inside_a_word", "LA\tDE\t7 ;c"},
                    SplitCase{"comment_line", "; Kommentar 123 und mehr\r\n"},
                    SplitCase{"seven_words_join_the_sixth", "a b c d e f g h  i"},
                    SplitCase{"word_past_eighty", std::string(90, 'x') + " " + std::string(85, 'y')},
                    SplitCase{"control_and_high_bytes", "\x01" "ab\x1f" "c \x81\xe1z \x7f"}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// A compile that shows nothing gives the same code, error and line as one that shows
// everything, also where only the address of a line is out of range.
struct QuietCase {
  const char* name;
  int startPage;
  std::string source;
  int error;  // what both compiles end in
};

class QuietCompile : public testing::TestWithParam<QuietCase> {};

TEST_P(QuietCompile, GivesWhatTheWindowGives) {
  const QuietCase& q = GetParam();
  Rig shown(false, q.startPage), quiet(false, q.startPage);
  shown.Table(kTable);
  quiet.Table(kTable);
  shown.Compile(q.source);
  QuietSink none;
  ResetCompile(quiet.ctx);
  TranslateSource(quiet.ctx, q.source, none);
  RebuildImage(quiet.ctx);
  EXPECT_EQ(shown.error, q.error);
  EXPECT_EQ(quiet.error, shown.error);
  EXPECT_EQ(quiet.state->LineNumber, shown.state->LineNumber);
  EXPECT_EQ(quiet.state->ErrorNote, shown.state->ErrorNote);
  EXPECT_EQ(quiet.image.CodeLength, shown.image.CodeLength);
  EXPECT_EQ(quiet.image.Bytes, shown.image.Bytes);
  EXPECT_EQ(quiet.Code(0), shown.Code(0));
}

std::string ManyLines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "NAME1 " + std::to_string(i % 256) + "\r\n";
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Sinks, QuietCompile,
    testing::Values(QuietCase{"comments_and_code", 0, "; a\r\nname1 A5H\r\n\tNAME2 ; b\nNAME2", 0},
                    QuietCase{"error_stops", 0, "NAME1 1\rNAME1 1FFH\rNAME2", ErrBadValue},
                    QuietCase{"line_end_at_the_end", 0, "NAME2\r\n", 0},
                    QuietCase{"address_page_past_255", 255, ManyLines(200), ErrBadValue}),
    [](const testing::TestParamInfo<QuietCase>& info) { return std::string(info.param.name); });

TEST(Rebuild, ByteRangesAfterALongAndThenAShortCompile) {
  Rig r(false, 0);
  r.Table("B HX\rE E4");
  std::string line = "B " + std::string(80, '7') + "\r";
  std::string longSource;
  for (int i = 0; i < 60; ++i) longSource += line;  // 80 + 2400 units
  r.Compile(longSource);
  ASSERT_EQ(r.error, 0);
  ASSERT_EQ(r.image.CodeLength, 2480);
  r.settings.StartAddress = 80;
  std::string shortSource;
  for (int i = 0; i < 20; ++i) shortSource += "E\r";
  r.Compile(shortSource);
  ASSERT_EQ(r.image.CodeLength, 100);
  EXPECT_EQ(r.image.CodeEnd, 99);
  EXPECT_EQ(r.image.Bytes[99], 0xE4);
  for (int i = 100; i < 2096; ++i) ASSERT_EQ(r.image.Bytes[i], 0) << i;
  for (int i = 2096; i < 2480; ++i) ASSERT_EQ(r.image.Bytes[i], 0x77) << i;
  EXPECT_EQ(r.image.Bytes[2480], 0);
}

TEST(Rebuild, NonHexUnitRaises7) {
  Rig r(false, 0);
  r.image.CodeLength = 5;
  r.state->CodeText[3] = "X1";
  RebuildImage(r.ctx);
  EXPECT_EQ(r.error, ErrBadValue);
  EXPECT_EQ(r.image.CodeEnd, 4);
}

TEST(Rebuild, CounterBeyondTheImageIsBroughtBack) {
  Rig r(false, 0);
  r.image.CodeLength = 9000;
  RebuildImage(r.ctx);
  EXPECT_EQ(r.image.CodeLength, CodeImageSize);
  EXPECT_EQ(r.image.CodeEnd, CodeImageSize - 1);
}

TEST(Listing, RowsOfSixteenWithAddresses) {
  Rig r(false, 0x81);
  r.settings.StartAddress = 16;
  r.Table(kTable);
  r.Compile("NAME1 1\rNAME2");
  auto lines = ListingLines(r.ctx);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "        00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "  8100  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ");
  EXPECT_EQ(lines[4], "  8110  74 01 E4 ");
}

TEST(Listing, AddressHighByteWrapsOn16Bits) {
  Rig r(false, 0xFF);
  r.image.CodeLength = 0x110;
  auto lines = ListingLines(r.ctx);
  EXPECT_EQ(lines.back().substr(0, 8), "  0000  ") << "0xFF00 + 0x100 wraps to 0x0000";
}

struct ReportCase {
  int code;
  unsigned line;
  const char* text;
};

TEST(ErrorReport, TextsAndTheCutAt45) {
  const ReportCase cases[] = {
      {ErrUnknownCommand, 3, "Fehler 1 in Zeile 3 :Befehl unbekannt "},
      {ErrCommandMismatch, 7, "Fehler 2 in Zeile 7 :Befehl pa\xE1t nicht "},
      {ErrNoLoopOpen, 1, "Fehler 5 in Zeile 1 :keine Schleife ge\x94" "ffnet "},
      {ErrLoopOpen, 12, "Fehler 9 in Zeile 12 :Schleife noch ge\x94" "ffnet "},
      {ErrNameExists, 123, "Fehler 10 in Zeile 123 :Name existiert bereit"},
      {ErrNestedProcedure, 4, "Fehler 11 in Zeile 4 :"},
      {ErrBadValue, 65535, "Fehler 7 in Zeile 65535 :Unerlaubter Wert "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("error " + std::to_string(c.code) + " in line " + std::to_string(c.line));
    std::string t = ErrorReportText(c.code, static_cast<std::uint16_t>(c.line));
    EXPECT_EQ(t, c.text);
    EXPECT_LE(t.size(), 45u);
  }
}

}  // namespace
}  // namespace zeph::test
