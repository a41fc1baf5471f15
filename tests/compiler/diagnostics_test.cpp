// What zephc says about a source with a mistake: the first line as it always was, the source
// line quoted with a caret under the word at fault, the note that names the fix (the nearest
// command names, the value rule, the missing loop end), and the warnings about code that
// translates but cannot be what was meant. Run with the shipped tables.
#include <gtest/gtest.h>

#include <sstream>

#include "tools.h"

namespace zeph::test {
namespace {

struct Outcome {
  int status;
  std::vector<std::string> lines;  // standard error, line by line
};

// Changes into the directory first, so that messages carry the bare file name and err.txt lands
// there. Standard output is discarded and echo prints the status, which leaves one number for
// std::stoi. A run that hangs is ended by timeout after ten seconds with status 124, which no test
// here expects. The shell splits args at blanks, so it can hold options and a file.
Outcome Zephc(const std::filesystem::path& dir, const std::string& args) {
  std::string cmd = "cd " + dir.string() + " && timeout 10 " + ZEPHC + " " + args + " 2>err.txt >/dev/null; echo $?";
  Outcome r;
  r.status = std::stoi(RunTool(cmd));
  std::istringstream in(ReadFile(dir / "err.txt"));
  for (std::string l; std::getline(in, l);) r.lines.push_back(l);
  return r;
}

// The name of a parameterised test includes its case, as in
// WarnsAndStillSucceeds/name_defined_twice, which keeps the files of the cases apart. The suite is
// not part of it, so test names must differ between suites. Call it only while a test runs, since
// otherwise there is no current test info.
std::filesystem::path Scratch() {
  return ScratchDir(std::string("diag-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

struct ErrorCase {
  const char* name;
  const char* file;    // the extension chooses the processor and table
  const char* source;
  const char* first;   // the first line after "FILE:"
  const char* quoted;  // the source line as quoted (four blanks in front)
  const char* caret;
  const char* note;    // "" when none
  // Last and with a default, so that cases without options can leave it out.
  const char* options = "";
};
// gtest uses this to show a failing case by its name and not as the raw bytes of the struct.
std::ostream& operator<<(std::ostream& o, const ErrorCase& c) { return o << c.name; }

class ZephcError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ZephcError, FirstLineQuoteCaretAndNote) {
  const ErrorCase& c = GetParam();
  auto dir = Scratch();
  WriteFile(dir / c.file, c.source);
  Outcome r = Zephc(dir, std::string(c.options) + " " + c.file);
  EXPECT_EQ(r.status, 1);
  ASSERT_GE(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[0], std::string(c.file) + ":" + c.first);
  EXPECT_EQ(r.lines[1], c.quoted);
  EXPECT_EQ(r.lines[2], c.caret);
  // An empty note demands exactly three lines, so an unwanted suggestion for a word like XYZZY
  // fails as well.
  if (*c.note) {
    ASSERT_EQ(r.lines.size(), 4u);
    EXPECT_EQ(r.lines[3], c.note);
  } else {
    EXPECT_EQ(r.lines.size(), 3u);
  }
}

// The caret line has the four blanks of the quote, one for each column before the word, then ^ and
// a ~ for each further character. In LADE 0FFH the value starts at column 6: 4 + 5 = 9 blanks,
// then ^~~~. A missing value is marked past one blank: SETZE 30H has 9 characters, so 4 + 10 = 14
// blanks. Umlauts are UTF-8 bytes, and a literal is split where the next letter, such as c, e or
// f, would count as a hex digit of the escape.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, ZephcError,
    ::testing::Values(
        ErrorCase{"misspelled_command", "a.m35", "LADE 1\r\nROTIERE_LINX\r\n", "2: Fehler 1: Befehl unbekannt",
                  "    ROTIERE_LINX", "    ^~~~~~~~~~~~", "    meinten Sie ROTIERE_LINKS?"},
        ErrorCase{"three_nearest_names_indented_and_lower_case", "a.m35", "  ausgabe_p2 ;Port 2\r\n",
                  "1: Fehler 1: Befehl unbekannt", "      ausgabe_p2 ;Port 2", "      ^~~~~~~~~~",
                  "    meinten Sie AUSGABE_P1, AUSGABE_P3 oder AUSGABE_P4?"},
        ErrorCase{"nothing_near", "a.m35", "XYZZY 5\r\n", "1: Fehler 1: Befehl unbekannt", "    XYZZY 5",
                  "    ^~~~~", ""},
        ErrorCase{"8048_names_from_its_table", "a.m48", "LADE 1\r\nROTIERE_RECHT\r\n",
                  "2: Fehler 1: Befehl unbekannt", "    ROTIERE_RECHT", "    ^~~~~~~~~~~~~",
                  "    meinten Sie ROTIERE_RECHTS?"},
        ErrorCase{"hex_with_a_leading_zero", "a.m35", "LADE 0FFH\r\n", "1: Fehler 7: Unerlaubter Wert",
                  "    LADE 0FFH", "         ^~~~",
                  "    Wert \"0FFH\": h\xC3\xB6" "chstens zwei Hexadezimalziffern vor H, also FFH"},
        ErrorCase{"dollar_hex_ending_in_a_letter", "a.m35", "P1 $0F\r\n", "1: Fehler 7: Unerlaubter Wert",
                  "    P1 $0F", "       ^~~",
                  "    Wert \"$0F\": mit $ nur, wenn das letzte Zeichen eine Ziffer 0 bis 9 ist; 0FH schreiben"},
        ErrorCase{"hex_without_h", "a.m35", "LADE A5\r\n", "1: Fehler 7: Unerlaubter Wert", "    LADE A5",
                  "         ^~", "    Wert \"A5\": ohne H am Ende keine Hexadezimalzahl; A5H schreiben"},
        ErrorCase{"decimal_above_a_byte", "a.m35", "SETZE 30H 300\r\n", "1: Fehler 7: Unerlaubter Wert",
                  "    SETZE 30H 300", "              ^~~", "    Wert \"300\": gr\xC3\xB6\xC3\x9F" "er als 255"},
        ErrorCase{"negative_value", "a.m35", "LADE -1\r\n", "1: Fehler 7: Unerlaubter Wert", "    LADE -1",
                  "         ^~", "    Wert \"-1\": negativ, erlaubt sind 0 bis 255"},
        ErrorCase{"binary_above_a_byte", "a.m35", "LADE 111111111B\r\n", "1: Fehler 7: Unerlaubter Wert",
                  "    LADE 111111111B", "         ^~~~~~~~~~", "    Wert \"111111111B\" = 511: gr\xC3\xB6\xC3\x9F" "er als 255"},
        ErrorCase{"bad_binary_digit", "a.m35", "LADE 1020B\r\n", "1: Fehler 7: Unerlaubter Wert",
                  "    LADE 1020B", "         ^~~~~",
                  "    Wert \"1020B\": Bin\xC3\xA4rziffern sind 0 und 1 (auch O und I), z. B. 10100101B"},
        ErrorCase{"value_missing_points_behind_the_line", "a.m35", "SETZE 30H\r\n", "1: Fehler 8: Wert fehlt",
                  "    SETZE 30H", "              ^", ""},
        ErrorCase{"missing_loop_end", "a.m35", "SCHLEIFE\r\n  LADE 1\r\nENDE\r\n",
                  "3: Fehler 9: Schleife noch ge\xC3\xB6" "ffnet", "    ENDE", "    ^~~~",
                  "    die Schleife aus Zeile 1 ist noch offen: SCHLEIFE_ENDE fehlt"},
        ErrorCase{"loop_end_without_loop", "a.m35", "LADE 1\r\nSCHLEIFE_ENDE\r\n",
                  "2: Fehler 5: keine Schleife ge\xC3\xB6" "ffnet", "    SCHLEIFE_ENDE", "    ^~~~~~~~~~~~~",
                  "    davor fehlt SCHLEIFE"},
        ErrorCase{"8048_page_too_high", "a.m48", "HAUPTPROGRAMM\r\n",
                  "1: Fehler 13: Startseite f\xC3\xBCr den 8048 zu hoch: 0 bis 7", "    HAUPTPROGRAMM",
                  "    ^~~~~~~~~~~~~",
                  "    Startseite 129: der 8048 springt nur in die Seiten 0 bis 7 (Startseite 0 w\xC3\xA4hlen)", "-P 129"},
        ErrorCase{"tab_shows_as_blank_and_joins", "a.m35", "LADE\t5\r\n", "1: Fehler 1: Befehl unbekannt",
                  "    LADE 5", "    ^~~~~~", "    meinten Sie LADE?"}),
    [](const auto& info) { return std::string(info.param.name); });

struct WarningCase {
  const char* name;
  const char* file;
  const char* source;
  std::vector<std::string> warnings;  // each after "FILE:"
};
std::ostream& operator<<(std::ostream& o, const WarningCase& c) { return o << c.name; }

class ZephcWarning : public ::testing::TestWithParam<WarningCase> {};

TEST_P(ZephcWarning, WarnsAndStillSucceeds) {
  const WarningCase& c = GetParam();
  auto dir = Scratch();
  WriteFile(dir / c.file, c.source);
  Outcome r = Zephc(dir, std::string(c.file) + " -o out.bin");
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> expected;
  for (const auto& w : c.warnings) expected.push_back(std::string(c.file) + ":" + w);
  // The lists are compared whole: an extra warning, a missing one or another order fails, and an
  // empty list demands an empty standard error.
  EXPECT_EQ(r.lines, expected);
  EXPECT_TRUE(std::filesystem::exists(dir / "out.bin")) << "a warning does not stop the code file";
}

INSTANTIATE_TEST_SUITE_P(
    Suspicious, ZephcWarning,
    ::testing::Values(
        WarningCase{"clean_source_says_nothing", "a.m35",
                    "HAUPTPROGRAMM ;Start\r\nSCHLEIFE\r\n  RAUS_WENN_NULL ;fertig\r\nSCHLEIFE_ENDE\r\nENDE\r\n", {}},
        WarningCase{"exit_outside_any_loop", "a.m35", "LADE 1\r\nRAUS_WENN_NULL\r\nENDE\r\n",
                    {"2: Warnung: RAUS_WENN_NULL steht au\xC3\x9F" "erhalb jeder Schleife: der Ausgang springt nach 0000"}},
        WarningCase{"second_exit_of_one_loop", "a.m35",
                    "SCHLEIFE\r\n  RAUS_WENN_NULL\r\n  RAUS_WENN_BIT 90H\r\nSCHLEIFE_ENDE\r\nENDE\r\n",
                    {"3: Warnung: zweiter Ausgang aus der Schleife von Zeile 1: der erste (Zeile 2) springt nach 0000"}},
        WarningCase{"exits_of_nested_loops_are_separate", "a.m35",
                    "SCHLEIFE\r\n RAUS_WENN_NULL\r\n SCHLEIFE\r\n  RAUS_WENN_NULL\r\n SCHLEIFE_ENDE\r\nSCHLEIFE_ENDE\r\nENDE\r\n",
                    {}},
        WarningCase{"jump_to_a_mark_never_set", "a.m35", "LADE 1\r\nSPRUNG_MARKE\r\nMARKE\r\nKURZ_MARKE\r\n",
                    {"2: Warnung: Sprung zu einer Marke, die nie gesetzt wurde (MARKE fehlt davor)"}},
        WarningCase{"loop_open_at_the_end", "a.m35", "LADE 1\r\nSCHLEIFE\r\n  ROTIERE_LINKS\r\n",
                    {"2: Warnung: Schleife wird nie geschlossen (SCHLEIFE_ENDE fehlt)"}},
        WarningCase{"8048_loop_open_at_the_end", "a.m48", "SCHLEIFE\r\n  ROTIERE_LINKS\r\n",
                    {"1: Warnung: Schleife wird nie geschlossen (SCHLEIFE_ENDE fehlt)"}},
        WarningCase{"words_beyond_the_template", "a.m35", "LADE 1 2\r\nROTIERE_LINKS 3\r\nSETZE 30H 1 2 ;Rest\r\n",
                    {"1: Warnung: LADE nimmt 1 Wort: \"2\" wird nicht \xC3\xBC" "bersetzt",
                     "2: Warnung: ROTIERE_LINKS nimmt kein Wort: \"3\" wird nicht \xC3\xBC" "bersetzt",
                     "3: Warnung: SETZE nimmt 2 W\xC3\xB6rter: \"2\" wird nicht \xC3\xBC" "bersetzt"}},
        WarningCase{"words_after_a_comment_word_are_comment", "a.m35", "LADE 1 ;Akku auf eins\r\n", {}},
        WarningCase{"name_defined_twice", "a.m35", "NAME LED 90H\r\nNAME TASTE 91H\r\nNAME LED 92H\r\nBIT_AN LED\r\n",
                    {"3: Warnung: LED ist schon in Zeile 1 festgelegt: ab hier gilt der neue Wert"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Warnings come before the error that stopped the compile; the status is the error's.
TEST(ZephcWarningAndError, WarningsOfEarlierLinesComeFirst) {
  auto dir = Scratch();
  WriteFile(dir / "a.m35", "LADE 1 2\r\nLAD 3\r\n");
  Outcome r = Zephc(dir, "a.m35");
  EXPECT_EQ(r.status, 1);
  // One line for the warning, which has no quote, and four for the error: message, quote, caret
  // and note. That puts the note at index 4.
  ASSERT_EQ(r.lines.size(), 5u);
  EXPECT_EQ(r.lines[0], "a.m35:1: Warnung: LADE nimmt 1 Wort: \"2\" wird nicht \xC3\xBC" "bersetzt");
  EXPECT_EQ(r.lines[1], "a.m35:2: Fehler 1: Befehl unbekannt");
  EXPECT_EQ(r.lines[4], "    meinten Sie LADE oder UND?");
}

// The extension chooses processor, table and, for the 8048, start page 0; options win.
struct ProcessorCase {
  const char* name;
  const char* args;
  // Unlike first in ErrorCase, this is the whole line with the file name. When it is set, the
  // three numbers below are not looked at.
  const char* firstError;  // "" for a compile without error
  // The JMP of the 8048 holds the page in its upper three bits, so page 2 gives 2 * 32 + 4 = 68,
  // which is 44 in hex.
  unsigned resetJump;      // the byte at the reset address: 02 (LJMP) or 04 (JMP page 0)
  // Start page times 256 plus 50 hex: page 129 is 81 hex, hence 8150, and page 2 gives 0250.
  unsigned rlAt;           // where ROTIERE_LINKS lands, and what it is
  unsigned rl;
};
std::ostream& operator<<(std::ostream& o, const ProcessorCase& c) { return o << c.name; }

class ZephcProcessor : public ::testing::TestWithParam<ProcessorCase> {};

TEST_P(ZephcProcessor, FromTheExtension) {
  const ProcessorCase& c = GetParam();
  auto dir = Scratch();
  // ROTIERE_LINKS is 23 in BRIX.TAB and E7 in BRIX48.TAB.
  for (const char* f : {"L.M48", "L.M51", "L.M35", "L.TXT", "l.m48"}) WriteFile(dir / f, "HAUPTPROGRAMM\r\nROTIERE_LINKS\r\n");
  // The same program lies there under five names, so only the name and the options can make a
  // difference.
  Outcome r = Zephc(dir, std::string(c.args) + " -o out.hex");
  if (*c.firstError) {
    EXPECT_EQ(r.status, 1);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], c.firstError);
    return;
  }
  ASSERT_EQ(r.status, 0) << (r.lines.empty() ? "" : r.lines[0]);
  auto bytes = ParseIntelHex(ReadFile(dir / "out.hex"));
  // Clearing the low byte gives the start of the page, where the reset jump is expected: 8150
  // becomes 8100.
  unsigned base = c.rlAt & 0xFF00;
  EXPECT_EQ(bytes[base], c.resetJump);
  EXPECT_EQ(bytes[c.rlAt], c.rl);
}

// Processor and table can be chosen apart: with -t BRIX.TAB the 8048 keeps its jump 04 and page 0,
// but ROTIERE_LINKS becomes 23. In the other direction, -p 8048 on an M35 file brings both page 0
// and the 8048 table. The 8051 and 80535 cases expect equal bytes, so these numbers do not tell
// those two apart.
INSTANTIATE_TEST_SUITE_P(
    Extensions, ZephcProcessor,
    ::testing::Values(ProcessorCase{"m48_is_8048_on_page_0", "L.M48", "", 0x04, 0x0050, 0xE7},
                      ProcessorCase{"lower_case_m48_is_8048", "l.m48", "", 0x04, 0x0050, 0xE7},
                      ProcessorCase{"m51_is_8051", "L.M51", "", 0x02, 0x8150, 0x23},
                      ProcessorCase{"m35_is_80535", "L.M35", "", 0x02, 0x8150, 0x23},
                      ProcessorCase{"other_is_80535", "L.TXT", "", 0x02, 0x8150, 0x23},
                      ProcessorCase{"p_option_wins_over_m48", "-p 8051 L.M48", "", 0x02, 0x8150, 0x23},
                      ProcessorCase{"p_8048_on_m35_is_page_0", "-p 8048 L.M35", "", 0x04, 0x0050, 0xE7},
                      ProcessorCase{"P_option_wins_for_the_8048", "-P 129 L.M48",
                                    "L.M48:1: Fehler 13: Startseite f\xC3\xBCr den 8048 zu hoch: 0 bis 7", 0, 0, 0},
                      ProcessorCase{"P_option_below_8_for_the_8048", "-P 2 L.M48", "", 0x44, 0x0250, 0xE7},
                      ProcessorCase{"t_option_wins_for_the_8048", "-t BRIX.TAB L.M48", "", 0x04, 0x0050, 0x23}),
    [](const auto& info) { return std::string(info.param.name); });

// Every source sample of the README (fenced as m35 or m48) compiles as written, without a
// warning: a student copies them first.
TEST(ReadmeSamples, CompileWithoutErrorOrWarning) {
  std::istringstream in(ReadFile(std::string(ZEPH_SOURCE_DIR) + "/README.md"));
  struct Sample {
    std::string extension, text;
    int line;
  };
  std::vector<Sample> samples;
  int number = 0;
  // Points into samples, where a push_back may move the elements. It stays valid because nothing
  // is added while it is set; the closing fence clears it first.
  Sample* open = nullptr;
  for (std::string l; std::getline(in, l);) {
    ++number;
    if (open) {
      // Only a line of exactly three backquotes ends a sample. Outside a sample such a line, like
      // a fence of another kind, is passed over.
      if (l == "```") open = nullptr;
      else open->text += l + "\r\n";
    } else if (l == "```m35" || l == "```m48") {
      // Dropping the three backquotes leaves m35 or m48, which becomes the file extension and so
      // decides processor and table.
      samples.push_back({l.substr(3), "", number});
      open = &samples.back();
    }
  }
  // Without this, a README whose fences are spelled differently would give no samples and the test
  // would pass without compiling anything.
  ASSERT_GE(samples.size(), 4u) << "the README shows source samples";
  auto dir = Scratch();
  for (const auto& sample : samples) {
    std::string name = "S" + std::to_string(sample.line) + "." + sample.extension;
    WriteFile(dir / name, sample.text);
    Outcome r = Zephc(dir, name + " -o out.bin");
    EXPECT_EQ(r.status, 0) << "README line " << sample.line;
    // A warning leaves the status at 0, so standard error has to be empty too.
    EXPECT_TRUE(r.lines.empty()) << "README line " << sample.line << ": " << (r.lines.empty() ? "" : r.lines[0]);
  }
}

}  // namespace
}  // namespace zeph::test
