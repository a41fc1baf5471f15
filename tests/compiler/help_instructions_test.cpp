// The instruction lines of the command pages in the help against the tools: for each command
// page, the bytes it shows are the bytes the compiler makes for a sample, the 8051 instructions
// it shows assemble with sdas8051 to those bytes, and the 8048 instructions it shows are what d48
// prints for them. A page's lines read
//    8051/80535: 74 ww
//                MOV A,##ww
//    8048:       23 ww
//                MOV A,##ww
// with ww, mm, nn (values), aa (a cell), bb (a bit), rr (a distance) and n (a digit or register
// number; 78+n is a byte) standing for the sample's numbers, " / " between instructions (and
// between the bytes of the commands of one sample), [ ] around the part that only a value
// brings. A jump's target reads 0xhhll as sdas8051 takes it and Xhhll as d48 prints it, hh ll
// being its bytes; on the 8048, zz and yy are targets on the same page (Xhhzz) and JP and CP the
// jump and call units of the page. An instruction line that ends in "/" goes on in the next one;
// a page with variants shows a further byte line and instruction lines for each.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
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
  // Jump targets, by processor: "hhll" -> 0x0158 also gives hh and ll; the 8048's JP and CP are
  // the units of the page of its first target.
  std::map<std::string, unsigned> targets51 = {}, targets48 = {};
  int variant = 0;  // which of the page's byte lines
  std::optional<int> at = std::nullopt;  // the page shows the bytes stored at this index (a vector), not the sample's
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
    // d48 takes a run of 00 at the start of the code for padding, so the 8048 sample has code around it.
    {"NICHTS", "NICHTS", "LOESCHE\n>NICHTS\nLOESCHE", {}},
    {"ZIFFER", "ZIFFER 5", nullptr, {{"n", 5}}},
    {"R0-R7", "R5 55H", "R5 55H", {{"n", 5}, {"ww", 0x55}}},
    {"A_NACH_R", "A_NACH_R5", "A_NACH_R5", {{"n", 5}}},
    {"R_NACH_A", "R5_NACH_A", "R5_NACH_A", {{"n", 5}}},
    {"ERH_R", "ERHOEHE_R5", "ERHOEHE_R5", {{"n", 5}}},
    {"ERN_R", "ERNIEDRIGE_R5", "ERNIEDRIGE_R5", {{"n", 5}}},
    {"TAUSCHE", nullptr, "TAUSCHE_INDIREKT 1", {{"n", 1}}},
    {"AUSGABE", "AUSGABE_P1\nAUSGABE_P3\nAUSGABE_P4\nAUSGABE_P5", nullptr, {}},
    {"EINGABE", "EINGABE_P1\nEINGABE_P3\nEINGABE_P4\nEINGABE_P5", "EINGABE_P1\nEINGABE_P2\nEINGABE_BUS", {}},
    {"PORT_ODER", nullptr, "P1_ODER 55H\nP2_ODER 55H\nBUS_ODER 55H", {{"mm", 0x55}}},
    {"PORT_UND", nullptr, "P1_UND 55H\nP2_UND 55H\nBUS_UND 55H", {{"mm", 0x55}}},
    // Loops: the line marked ">" is the one the page shows.
    {"SCHLEIFE", ">SCHLEIFE\nSCHLEIFE_ENDE", ">SCHLEIFE\nSCHLEIFE_ENDE", {}, {{"hhll", 0x158}},
     {{"hhzz", 0x54}, {"hhll", 0x56}}},
    {"SCHL_ENDE", "SCHLEIFE\n>SCHLEIFE_ENDE", "SCHLEIFE\n>SCHLEIFE_ENDE", {}, {{"hhll", 0x150}},
     {{"hhll", 0x50}}},
    {"RAUS_NULL", "SCHLEIFE\n>RAUS_WENN_NULL\nSCHLEIFE_ENDE", "SCHLEIFE\n>RAUS_WENN_NULL\nSCHLEIFE_ENDE", {},
     {{"hhll", 0x15D}}, {{"hhzz", 0x58}, {"hhll", 0x5A}}},
    {"RAUS_NNUL", "SCHLEIFE\n>RAUS_WENN_NICHT_NULL\nSCHLEIFE_ENDE",
     "SCHLEIFE\n>RAUS_WENN_NICHT_NULL\nSCHLEIFE_ENDE", {}, {{"hhll", 0x15D}}, {{"hhzz", 0x58}, {"hhll", 0x5A}}},
    {"RAUS_BIT", "SCHLEIFE\n>RAUS_WENN_BIT 95H\nSCHLEIFE_ENDE", nullptr, {{"bb", 0x95}}, {{"hhll", 0x15E}}},
    {"RAUS_NBIT", "SCHLEIFE\n>RAUS_WENN_NICHT_BIT 95H\nSCHLEIFE_ENDE", nullptr, {{"bb", 0x95}}, {{"hhll", 0x15E}}},
    {"RAUS_GL", "SCHLEIFE\n>RAUS_WENN_GLEICH 55H\nSCHLEIFE_ENDE", "SCHLEIFE\n>RAUS_WENN_GLEICH 55H\nSCHLEIFE_ENDE",
     {{"ww", 0x55}}, {{"hhll", 0x15E}}, {{"hhzz", 0x5A}, {"hhll", 0x5E}}},
    {"RAUS_UNGL", "SCHLEIFE\n>RAUS_WENN_UNGLEICH 55H\nSCHLEIFE_ENDE", nullptr, {{"ww", 0x55}}, {{"hhll", 0x160}}},
    {"RAUS_KL", "SCHLEIFE\n>RAUS_WENN_KLEINER 55H\nSCHLEIFE_ENDE", nullptr, {{"ww", 0x55}}, {{"hhll", 0x160}}},
    {"RAUS_T", nullptr, "SCHLEIFE\n>RAUS_WENN_T0\nSCHLEIFE_ENDE", {}, {}, {{"hhzz", 0x58}, {"hhll", 0x5A}}, 0},
    {"RAUS_T", nullptr, "SCHLEIFE\n>RAUS_WENN_NICHT_T0\nSCHLEIFE_ENDE", {}, {}, {{"hhzz", 0x58}, {"hhll", 0x5A}}, 1},
    {"RAUS_T", nullptr, "SCHLEIFE\n>RAUS_WENN_T1\nSCHLEIFE_ENDE", {}, {}, {{"hhzz", 0x58}, {"hhll", 0x5A}}, 2},
    {"RAUS_T", nullptr, "SCHLEIFE\n>RAUS_WENN_NICHT_T1\nSCHLEIFE_ENDE", {}, {}, {{"hhzz", 0x58}, {"hhll", 0x5A}}, 3},
    {"RAUS_TIM", nullptr, "SCHLEIFE\n>RAUS_WENN_TIMER\nSCHLEIFE_ENDE", {}, {},
     {{"hhzz", 0x58}, {"hhyy", 0x5A}, {"hhll", 0x5C}}},
    // Waits and marks.
    {"WARTE_MS", "WARTE_MS 5", nullptr, {{"nn", 5}}},
    {"WARTE", nullptr, "WARTE 5", {{"nn", 5}}, {}, {{"hhzz", 0x54}}},
    {"SPR_MARKE", "MARKE\n>SPRUNG_MARKE", "MARKE\n>SPRUNG_MARKE", {}, {{"hhll", 0x150}}, {{"hhll", 0x50}}},
    {"KURZ_MARK", "MARKE\n>KURZ_MARKE", nullptr, {{"rr", 0xFE}}, {{"hhll", 0x150}}},
    {"WIEDERHOL", "MARKE\n>WIEDERHOLE_R7", "MARKE\n>WIEDERHOLE_R7", {{"rr", 0xFE}}, {{"hhll", 0x150}},
     {{"hhzz", 0x50}}, 0},
    {"WIEDERHOL", "MARKE\n>WIEDERHOLE_R6", "MARKE\n>WIEDERHOLE_R6", {{"rr", 0xFE}}, {{"hhll", 0x150}},
     {{"hhzz", 0x50}}, 1},
    // Procedures and conditions, with a procedure P at the start of the code.
    {"PROZEDUR", "PROZEDUR P\nZURUECK\n>P 55H", "PROZEDUR P\nZURUECK\n>P 55H", {{"ww", 0x55}},
     {{"hhll", 0x150}}, {{"hhll", 0x50}}},
    {"AUFRUF", "AUFRUF SETZE 55H 66H", "PROZEDUR P\nZURUECK\n>AUFRUF P", {{"aa", 0x55}, {"ww", 0x66}}, {},
     {{"hhll", 0x50}}},
    {"WENN_NULL", "PROZEDUR P\nZURUECK\n>WENN_NULL P", "PROZEDUR P\nZURUECK\n>WENN_NULL P", {},
     {{"hhll", 0x150}}, {{"hhzz", 0x55}, {"hhll", 0x50}}},
    {"WENN_NNUL", "PROZEDUR P\nZURUECK\n>WENN_NICHT_NULL P", "PROZEDUR P\nZURUECK\n>WENN_NICHT_NULL P", {},
     {{"hhll", 0x150}}, {{"hhzz", 0x55}, {"hhll", 0x50}}},
    {"WENN_BIT", "PROZEDUR P\nZURUECK\n>WENN_BIT 95H P", nullptr, {{"bb", 0x95}}, {{"hhll", 0x150}}},
    {"WENN_NBIT", "PROZEDUR P\nZURUECK\n>WENN_NICHT_BIT 95H P", nullptr, {{"bb", 0x95}}, {{"hhll", 0x150}}},
    {"WENN_T", nullptr, "PROZEDUR P\nZURUECK\n>WENN_T0 P", {}, {}, {{"hhzz", 0x55}, {"hhll", 0x50}}, 0},
    {"WENN_T", nullptr, "PROZEDUR P\nZURUECK\n>WENN_NICHT_T0 P", {}, {}, {{"hhzz", 0x55}, {"hhll", 0x50}}, 1},
    {"WENN_T", nullptr, "PROZEDUR P\nZURUECK\n>WENN_T1 P", {}, {}, {{"hhzz", 0x55}, {"hhll", 0x50}}, 2},
    {"WENN_T", nullptr, "PROZEDUR P\nZURUECK\n>WENN_NICHT_T1 P", {}, {}, {{"hhzz", 0x55}, {"hhll", 0x50}}, 3},
    // Interrupts and timers; the vectors lie below the code.
    {"HAUPTPROG", "NICHTS\nHAUPTPROGRAMM", "NICHTS\nHAUPTPROGRAMM", {}, {{"hhll", 0x151}}, {{"hhll", 0x51}}, 0, 0},
    {"INTERRUPT", "INTERRUPT 0BH", nullptr, {}, {{"hhll", 0x150}}, {}, 0, 0x0B},
    {"INTERRUPT", nullptr, "INTERRUPT", {}, {}, {{"hhll", 0x50}}, 0, 3},
    {"TIMER_INT", nullptr, "TIMER_INTERRUPT", {}, {}, {{"hhll", 0x50}}, 0, 7},
    {"TIM_INT", nullptr, "TIMER_INT_EIN\nTIMER_INT_AUS", {}},
    {"TIMER0", "TIMER_MODUS 55H\nTIMER0 66H 77H\nTIMER0_START\nTIMER0_STOP", nullptr,
     {{"ww", 0x55}, {"hh", 0x66}, {"ll", 0x77}}},
    {"TIMER", nullptr, "TIMER_LADEN 55H\nTIMER_LESEN\nTIMER_START\nZAEHLER_START\nTIMER_STOP", {{"ww", 0x55}}},
    {"BYTES", "BYTES 01,02,A5", nullptr, {}},
    {"ENDE", "ENDE", "ENDE", {}, {}, {{"hhll", 0x50}}},
};

void PrintTo(const PageRow& r, std::ostream* os) { *os << r.topic << " " << r.variant; }

struct Shown {
  std::string bytes, instructions;
};

std::vector<std::string> HelpLines(const std::string& help) {
  std::vector<std::string> lines;
  std::istringstream in(help);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  return lines;
}

const char* const kProcessors[] = {"8051", "8048"};

std::string Head(const std::string& proc) { return " " + proc + (proc == "8051" ? "/80535: " : ":       "); }

bool Indented(const std::string& l) { return l.size() > 13 && l.compare(0, 13, std::string(13, ' ')) == 0; }

// One instruction line of the help as the tools read it: "##" is one "#", and the "#" that ends
// the topic's text goes.
std::string HelpText(std::string l) {
  l = std::regex_replace(l, std::regex("##"), "\x01");
  if (!l.empty() && l.back() == '#') l.pop_back();
  return std::regex_replace(l, std::regex("\x01"), "#");
}

// The instruction lines of one topic of the help fragment, by processor ("8051", "8048"), one
// entry per variant.
std::map<std::string, std::vector<Shown>> PageLines(const std::string& help, const std::string& topic) {
  std::map<std::string, std::vector<Shown>> found;
  auto lines = HelpLines(help);
  std::size_t i = 0;
  while (i < lines.size() && lines[i] != "#" + topic) ++i;
  for (++i; i < lines.size() && lines[i] != "helpend"; ++i) {
    for (const char* proc : kProcessors) {
      std::string head = Head(proc);
      if (lines[i].rfind(head, 0) != 0) continue;
      std::string bytes = HelpText(lines[i].substr(head.size()));
      while (true) {
        Shown s{bytes, ""};
        // The instructions: indented lines, one that ends in "/" goes on in the next.
        while (i + 1 < lines.size() && Indented(lines[i + 1])) {
          std::string part = HelpText(lines[++i].substr(13));
          s.instructions += (s.instructions.empty() ? "" : " ") + part;
          if (part.empty() || part.back() != '/') break;
        }
        found[proc].push_back(s);
        // A further indented line is the byte line of the next variant.
        if (i + 1 >= lines.size() || !Indented(lines[i + 1])) break;
        bytes = HelpText(lines[++i].substr(13));
      }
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

// The sample's numbers with the jump targets of one processor: a target "hhll" also gives its
// bytes hh and ll; the 8048's JP and CP are the units of the page of the first target.
std::map<std::string, unsigned> Numbers(const PageRow& row, bool is8048) {
  auto n = row.values;
  const auto& targets = is8048 ? row.targets48 : row.targets51;
  for (const auto& [name, a] : targets) {
    n[name.substr(0, 2)] = a >> 8;
    n[name.substr(2)] = a & 0xFF;
  }
  if (is8048 && !targets.empty()) {
    unsigned page = (targets.begin()->second >> 8) & 7;
    n["JP"] = page * 32 + 0x04;
    n["CP"] = page * 32 + 0x14;
  }
  return n;
}

// The bytes a page shows, filled with the sample's numbers: "78+n" is the byte 78 plus n.
std::string FillBytes(std::string s, const std::map<std::string, unsigned>& n) {
  s = std::regex_replace(Unbracket(s), std::regex(" / "), " ");
  if (n.count("n")) {
    static const std::regex kPlus(R"(\b([0-9A-F]{2})\+n\b)");
    std::smatch m;
    while (std::regex_search(s, m, kPlus)) {
      char b[4];
      std::snprintf(b, sizeof b, "%02X", static_cast<unsigned>((std::stoul(m[1], nullptr, 16) + n.at("n")) & 0xFF));
      s = m.prefix().str() + b + m.suffix().str();
    }
  }
  for (const auto& [name, v] : n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", v);
    s = std::regex_replace(s, std::regex("\\b" + name + "\\b"), text);
  }
  return s;
}

// Every placeholder of an instruction line, as a whole word, replaced by the number as `number`
// writes it; a target, written 0xhhll or Xhhll, by its address; Rn by the register.
template <typename Number>
std::string FillText(std::string s, const PageRow& row, bool is8048, Number number) {
  s = Unbracket(s);
  for (const auto& [name, a] : is8048 ? row.targets48 : row.targets51) {
    char text[16];
    std::snprintf(text, sizeof text, is8048 ? "X%04X" : "0x%04X", a);
    s = std::regex_replace(s, std::regex(std::string("\\b") + (is8048 ? "X" : "0x") + name + "\\b"), text);
  }
  auto n = Numbers(row, is8048);
  if (n.count("n")) s = std::regex_replace(s, std::regex(R"(\bRn\b)"), "R" + std::to_string(n.at("n")));
  for (const auto& [name, v] : n) s = std::regex_replace(s, std::regex("\\b" + name + "\\b"), number(v));
  return s;
}

std::string Hex51(unsigned v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", v);
  return text;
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

// A sample compiled: its image and the index range of the bytes the page shows, the lines
// marked ">" (all lines when none is), or the vector at `at`.
struct Sample {
  CodeImage image;
  int from = 0, to = 0;
  std::string Bytes() const {
    std::string r;
    char b[4];
    for (int i = from; i < to; ++i) {
      std::snprintf(b, sizeof b, "%02X", image.Bytes[static_cast<std::size_t>(i)]);
      r += (r.empty() ? "" : " ") + std::string(b);
    }
    return r;
  }
};

std::string Source(const std::vector<std::string>& lines, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n && i < lines.size(); ++i) s += lines[i] + "\n";
  return s;
}

int CodeLengthOf(bool is8048, const std::string& source) {
  Rig r(is8048, is8048 ? 0 : 1);
  r.table.LoadFromFile(ZEPH_DATA_DIR + std::string(is8048 ? "/BRIX48.TAB" : "/BRIX.TAB"));
  r.Compile(source);
  return r.image.CodeLength;
}

Sample CompileSample(bool is8048, const std::string& sample, std::optional<int> at, int count,
                     std::int16_t& error) {
  std::vector<std::string> lines;
  std::size_t first = std::string::npos, last = 0;
  std::istringstream in(sample);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l[0] == '>') {
      l.erase(0, 1);
      if (first == std::string::npos) first = lines.size();
      last = lines.size();
    }
    lines.push_back(l);
  }
  if (first == std::string::npos) first = 0, last = lines.size() - 1;
  Rig r(is8048, is8048 ? 0 : 1);
  r.table.LoadFromFile(ZEPH_DATA_DIR + std::string(is8048 ? "/BRIX48.TAB" : "/BRIX.TAB"));
  r.Compile(Source(lines, lines.size()));
  error = r.error;
  Sample s;
  s.image = r.image;
  if (at) {
    s.from = *at;
    s.to = *at + count;
  } else {
    s.from = CodeLengthOf(is8048, Source(lines, first));
    s.to = CodeLengthOf(is8048, Source(lines, last + 1));
  }
  return s;
}

int ByteCount(const std::string& bytes) {
  std::istringstream in(Unbracket(bytes));
  int n = 0;
  for (std::string w; in >> w;) n += w != "/";
  return n;
}

std::string Help() { return ReadFile(ZEPH_DATA_DIR "/help/commands.hlp"); }

class HelpInstructions : public ::testing::TestWithParam<PageRow> {};

TEST_P(HelpInstructions, MatchTheCompilerAndTheTools) {
  const PageRow& row = GetParam();
  auto shown = PageLines(Help(), row.topic);
  auto dir = ScratchDir(std::string("help-") + row.topic + "-" + std::to_string(row.variant));
  if (row.source51) {
    ASSERT_TRUE(OnPath("sdas8051")) << "sdas8051 (package sdcc) is needed";
    ASSERT_GT(shown["8051"].size(), static_cast<std::size_t>(row.variant)) << "no 8051 lines on the page";
    const Shown& page = shown["8051"][static_cast<std::size_t>(row.variant)];
    std::int16_t error = 0;
    Sample s = CompileSample(false, row.source51, row.at, ByteCount(page.bytes), error);
    ASSERT_EQ(error, 0);
    std::string code = s.Bytes();
    EXPECT_EQ(FillBytes(page.bytes, Numbers(row, false)), code) << "the bytes it shows";
    std::string text = FillText(page.instructions, row, false, Hex51);
    char org[32];
    std::snprintf(org, sizeof org, "0x%04X", 0x100 + s.from);
    std::string source = "\t.area CODE (ABS)\n\t.org " + std::string(org) + "\n\t" +
                         std::regex_replace(text, std::regex(" / "), "\n\t") + "\n";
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
    ASSERT_GT(shown["8048"].size(), static_cast<std::size_t>(row.variant)) << "no 8048 lines on the page";
    const Shown& page = shown["8048"][static_cast<std::size_t>(row.variant)];
    std::int16_t error = 0;
    Sample s = CompileSample(true, row.source48, row.at, ByteCount(page.bytes), error);
    ASSERT_EQ(error, 0);
    std::string code = s.Bytes();
    EXPECT_EQ(FillBytes(page.bytes, Numbers(row, true)), code) << "the bytes it shows";
    WriteFile(dir / "p.bin", std::string(reinterpret_cast<const char*>(s.image.Bytes.data()),
                                         static_cast<std::size_t>(s.image.CodeLength)));
    RunTool("cd " + dir.string() + " && d48 -d -b p");
    static const std::regex kLine(R"(^(?:\w+:)?\t(\w+)(?:\t([^\t;]+))?\t+; ([0-9a-f]{4}) - )");
    std::istringstream in(ReadFile(dir / "p.d48"));
    std::string printed, l;
    std::smatch m;
    while (std::getline(in, l)) {
      if (!std::regex_search(l, m, kLine)) continue;
      auto a = static_cast<int>(std::stoul(m[3], nullptr, 16));
      if (a < s.from || a >= s.to) continue;
      std::string one = m[1];
      if (m[2].matched) one += " " + std::string(m[2]);
      while (!one.empty() && one.back() == ' ') one.pop_back();
      printed += (printed.empty() ? "" : " / ") + one;
    }
    EXPECT_EQ(Lower(FillText(page.instructions, row, true, D48Number)), Lower(printed)) << "as d48 prints it";
  }
}

std::string RowName(const ::testing::TestParamInfo<PageRow>& info) {
  std::string name = info.param.topic;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  int same = 0;
  for (std::size_t i = 0; i < info.index; ++i) same += std::string(kPages[i].topic) == info.param.topic;
  return same ? name + "_" + std::to_string(same + 1) : name;
}

INSTANTIATE_TEST_SUITE_P(Pages, HelpInstructions, ::testing::ValuesIn(kPages), RowName);

// A page shows no instruction for a processor when its line reads "-" or a note in
// parentheses; every other variant of every page has a row above.
TEST(HelpInstructionPages, EveryInstructionLineHasASample) {
  std::string help = Help();
  std::vector<std::string> topics;
  for (const auto& l : HelpLines(help))
    if (l.size() > 1 && l[0] == '#') topics.push_back(l.substr(1));
  int pages = 0;
  for (const auto& topic : topics) {
    for (const auto& [proc, variants] : PageLines(help, topic)) {
      ++pages;
      if (variants.empty() || variants[0].bytes.empty() || variants[0].bytes[0] == '-' ||
          variants[0].bytes[0] == '(')
        continue;
      for (std::size_t v = 0; v < variants.size(); ++v) {
        bool has = false;
        for (const auto& row : kPages)
          has |= row.topic == topic && row.variant == static_cast<int>(v) &&
                 (proc == "8051" ? row.source51 : row.source48) != nullptr;
        EXPECT_TRUE(has) << topic << " (" << proc << ", variant " << v << "): " << variants[v].instructions;
      }
    }
  }
  EXPECT_GT(pages, 0) << "no command pages found";
}

}  // namespace
}  // namespace zeph::test
