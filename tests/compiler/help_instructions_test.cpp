// The instruction lines of the command pages in the help against the tools: for each command
// page, the bytes it shows are the bytes the compiler makes for a sample line, the 8051
// instructions it shows assemble with sdas8051 to those bytes, and the 8048 instructions it
// shows are what d48 prints for them. A page's lines read
//    8051/80535: 74 ww
//                MOV A,#ww
//    8048:       23 ww
//                MOV A,#ww
// with ww, mm (values), aa (a cell) and bb (a bit) standing for the sample's numbers, " / "
// between instructions and [ ] around the part that only a value brings.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "core/pstring.h"
#include "rig.h"
#include "tools.h"

namespace zeph::test {
namespace {

struct PageRow {
  const char* topic;
  const char* source51;  // nullptr: the page shows no 8051 instruction
  const char* source48;  // nullptr: the page shows no 8048 instruction
  std::map<std::string, unsigned> values;  // placeholder -> the sample's number
};

const PageRow kPages[] = {
    {"LADE", "LADE 55H", "LADE 55H", {{"ww", 0x55}}},
    {"LOESCHE", "LOESCHE", "LOESCHE", {}},
    {"INVERTIER", "INVERTIERE", "INVERTIERE", {}},
    {"PLUS", "PLUS 55H", "PLUS 55H", {{"ww", 0x55}}},
    {"MINUS", "MINUS 55H", "MINUS 55H", {{"ww", 0x55}}},
    {"UND", "UND 55H", "UND 55H", {{"ww", 0x55}}},
    {"ODER", "ODER 55H", "ODER 55H", {{"ww", 0x55}}},
    {"XODER", "XODER 55H", "XODER 55H", {{"ww", 0x55}}},
    {"ERHOEHE", "ERHOEHE", "ERHOEHE", {}},
    {"ERNIEDRIG", "ERNIEDRIGE", "ERNIEDRIGE", {}},
    {"ROT_LINKS", "ROTIERE_LINKS", "ROTIERE_LINKS", {}},
    {"ROT_RECHT", "ROTIERE_RECHTS", "ROTIERE_RECHTS", {}},
    {"P1", "P1 55H", "P1 55H", {{"ww", 0x55}}},
    {"P2", nullptr, "P2 55H", {{"ww", 0x55}}},
    {"P3", "P3 55H", nullptr, {{"ww", 0x55}}},
    {"P4", "P4 55H", nullptr, {{"ww", 0x55}}},
    {"P5", "P5 55H", nullptr, {{"ww", 0x55}}},
    {"BUS", nullptr, "BUS 55H", {{"ww", 0x55}}},
    {"SPEICHERE", "SPEICHERE 55H", nullptr, {{"aa", 0x55}}},
    {"HOLE", "HOLE 55H", nullptr, {{"aa", 0x55}}},
    {"SETZE", "SETZE 55H 66H", nullptr, {{"aa", 0x55}, {"ww", 0x66}}},
    {"ERH_ZELLE", "ERHOEHE_ZELLE 55H", nullptr, {{"aa", 0x55}}},
    {"BIT_AN", "BIT_AN 95H", nullptr, {{"bb", 0x95}}},
    {"BIT_AUS", "BIT_AUS 95H", nullptr, {{"bb", 0x95}}},
    {"BIT_KIPPE", "BIT_KIPPE 95H", nullptr, {{"bb", 0x95}}},
    {"ZURUECK", "ZURUECK", "ZURUECK", {}},
    {"INT_EIN", "INTERRUPTS_EIN", "INTERRUPTS_EIN", {}},
    {"INT_AUS", "INTERRUPTS_AUS", "INTERRUPTS_AUS", {}},
    {"FREIGABE", "FREIGABE 55H", nullptr, {{"mm", 0x55}}},
    {"INT_ENDE", "INTERRUPT_ENDE", "INTERRUPT_ENDE", {}},
    {"SER_TAKT", "SERIELL_TAKT", nullptr, {}},
    {"SER_EIN", "SERIELL_EIN", nullptr, {}},
    {"SENDE", "SENDE", nullptr, {}},
    {"SENDE_Z", "SENDE_ZEICHEN 55H", nullptr, {{"ww", 0x55}}},
    {"EMPFANGE", "EMPFANGE", nullptr, {}},
    {"NICHTS", "NICHTS", nullptr, {}},  // d48 takes the 00 for the padding around the code
    {"ENDE", "ENDE", nullptr, {}},
};

void PrintTo(const PageRow& r, std::ostream* os) { *os << r.topic; }

struct Shown {
  std::string bytes, instructions;
};

// The instruction lines of one topic of the help fragment, by processor ("8051", "8048").
std::map<std::string, Shown> PageLines(const std::string& help, const std::string& topic) {
  std::map<std::string, Shown> found;
  std::istringstream in(help);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  std::size_t i = 0;
  while (i < lines.size() && lines[i] != "#" + topic) ++i;
  for (++i; i + 1 < lines.size() && (lines[i].empty() || lines[i][0] != '#'); ++i) {
    for (const char* proc : {"8051", "8048"}) {
      std::string head = std::string(" ") + proc + (std::string(proc) == "8051" ? "/80535: " : ":       ");
      if (lines[i].rfind(head, 0) != 0) continue;
      std::string next = std::regex_replace(lines[i + 1], std::regex("##"), "\x01");
      if (!next.empty() && next.back() == '#') next.pop_back();
      next = std::regex_replace(next, std::regex("\x01"), "#");  // "##" shows one "#"
      found[proc] = {lines[i].substr(head.size()), next.substr(std::min<std::size_t>(13, next.size()))};
    }
  }
  return found;
}

std::string Unbracket(std::string s) {
  std::string r;
  for (char c : s)
    if (c != '[' && c != ']') r += c;
  return r;
}

// Every placeholder, as a whole word, replaced by the number as `format` writes it.
std::string Fill(std::string s, const std::map<std::string, unsigned>& values, const char* format) {
  for (const auto& [name, v] : values) {
    char text[16];
    std::snprintf(text, sizeof text, format, v);
    s = std::regex_replace(s, std::regex("\\b" + name + "\\b"), text);
  }
  return s;
}

// d48 writes numbers of 10 and more in hexadecimal with h, a leading 0 before a letter.
std::string D48Number(unsigned v) {
  char text[16];
  if (v < 10) std::snprintf(text, sizeof text, "%u", v);
  else std::snprintf(text, sizeof text, v >= 0xA0 ? "0%02xh" : "%02xh", v);
  return text;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string HexBytes(const CodeImage& image, int from) {
  std::string r;
  char b[4];
  for (int i = from; i < image.CodeLength; ++i) {
    std::snprintf(b, sizeof b, "%02X", image.Bytes[i]);
    r += (r.empty() ? "" : " ") + std::string(b);
  }
  return r;
}

class HelpInstructions : public ::testing::TestWithParam<PageRow> {
 protected:
  static std::string Help() { return ReadFile(ZEPH_DATA_DIR "/help/commands.hlp"); }
};

TEST_P(HelpInstructions, MatchTheCompilerAndTheTools) {
  const PageRow& row = GetParam();
  auto shown = PageLines(Help(), row.topic);
  auto dir = ScratchDir(std::string("help-") + row.topic);
  if (row.source51) {
    ASSERT_TRUE(OnPath("sdas8051")) << "sdas8051 (package sdcc) is needed";
    ASSERT_TRUE(shown.count("8051")) << "no 8051 lines on the page";
    Rig r(false, 1);
    r.table.LoadFromFile(ZEPH_DATA_DIR "/BRIX.TAB");
    r.Compile(row.source51);
    ASSERT_EQ(r.error, 0);
    std::string code = HexBytes(r.image, 0x50);
    EXPECT_EQ(Fill(Unbracket(shown["8051"].bytes), row.values, "%02X"), code) << "the bytes it shows";
    std::string text = Fill(Unbracket(shown["8051"].instructions), row.values, "0x%02X");
    std::string source = "\t.area CODE (ABS)\n\t.org 0x150\n\t" + std::regex_replace(text, std::regex(" / "), "\n\t") + "\n";
    WriteFile(dir / "p.asm", source);
    std::string log = RunTool("cd " + dir.string() + " && sdas8051 -l -o p.asm && sdld -i p.ihx p.rel");
    auto bytes = ParseIntelHex(ReadFile(dir / "p.ihx"));
    std::string assembled;
    char b[4];
    for (const auto& [a, v] : bytes) {
      std::snprintf(b, sizeof b, "%02X", v);
      assembled += (assembled.empty() ? "" : " ") + std::string(b);
    }
    EXPECT_EQ(assembled, code) << text << "\n" << log;
  }
  if (row.source48) {
    ASSERT_TRUE(OnPath("d48")) << "d48 (package d52) is needed";
    ASSERT_TRUE(shown.count("8048")) << "no 8048 lines on the page";
    Rig r(true, 0);
    r.table.LoadFromFile(ZEPH_DATA_DIR "/BRIX48.TAB");
    r.Compile(row.source48);
    ASSERT_EQ(r.error, 0);
    std::string code = HexBytes(r.image, 0x50);
    EXPECT_EQ(Fill(Unbracket(shown["8048"].bytes), row.values, "%02X"), code) << "the bytes it shows";
    WriteFile(dir / "p.bin", std::string(reinterpret_cast<const char*>(r.image.Bytes.data()), static_cast<std::size_t>(r.image.CodeLength)));
    RunTool("cd " + dir.string() + " && d48 -d -b p");
    static const std::regex kLine(R"(^(?:\w+:)?\t(\w+)(?:\t([^\t;]+))?\t+; ([0-9a-f]{4}) - )");
    std::istringstream in(ReadFile(dir / "p.d48"));
    std::string printed, l;
    std::smatch m;
    while (std::getline(in, l)) {
      if (!std::regex_search(l, m, kLine) || std::stoul(m[3], nullptr, 16) < 0x50) continue;
      std::string one = m[1];
      if (m[2].matched) one += " " + std::string(m[2]);
      while (!one.empty() && one.back() == ' ') one.pop_back();
      printed += (printed.empty() ? "" : " / ") + one;
    }
    std::string text = Unbracket(shown["8048"].instructions);
    for (const auto& [name, v] : row.values)
      text = std::regex_replace(text, std::regex("\\b" + name + "\\b"), D48Number(v));
    EXPECT_EQ(Lower(text), printed) << "as d48 prints it";
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, HelpInstructions, ::testing::ValuesIn(kPages),
                         [](const auto& info) { return std::string(info.param.topic); });

}  // namespace
}  // namespace zeph::test
