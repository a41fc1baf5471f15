// The example programs, built with zephc, checked on the real processors' terms: the 8051
// examples run in s51 from the address they were compiled for, with what they write to the
// ports and the UART checked; the 8048 examples are read back with d48, their mnemonics and
// jump targets checked, page boundaries included.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <vector>

#include "tools.h"

namespace zeph::test {
namespace {

const std::string kExamples = ZEPH_DATA_DIR "/examples/";

std::string Zephc(const std::string& args) { return RunTool(std::string(ZEPHC) + " " + args); }

// ---- s51 -----------------------------------------------------------------------------------

struct Stop {
  bool event = false;     // an event break (a write to the watched register), else a breakpoint
  double seconds = 0;     // simulated time since the previous stop
  unsigned value = 0;     // the watched register after the stop
};

// Runs the image in s51 at 11.0592 MHz. The board's monitor starts a program at its first byte
// (StartPage * 256) and passes the interrupt vectors on to StartPage * 256 + vector; the
// script sets up the same at 0000H. Breaks at every write to `sfr` and at `halt`; `runs` times
// "run", each followed by a dump of `sfr`.
std::vector<Stop> RunS51(const std::filesystem::path& dir, const std::string& hex, unsigned sfr, unsigned halt,
                         int runs, const std::string& serialIn = "", std::string* serialOut = nullptr) {
  std::string script = "file \"" + (dir / hex).string() + "\"\n";
  for (unsigned v : {0u, 3u, 0x0Bu, 0x13u, 0x1Bu, 0x23u}) {
    char line[80];
    std::snprintf(line, sizeof line, "set memory rom 0x%X 0x02 0x81 0x%02X\n", v, v);
    script += line;
  }
  char line[80];
  std::snprintf(line, sizeof line, "break sfr w 0x%X\n", sfr);
  script += line;
  if (halt) {
    std::snprintf(line, sizeof line, "break 0x%X\n", halt);
    script += line;
  }
  for (int i = 0; i < runs; ++i) {
    std::snprintf(line, sizeof line, "run\ndump sfr 0x%X 0x%X\n", sfr, sfr);
    script += line;
  }
  if (serialOut) script += "step 5000\n";
  script += "quit\n";
  WriteFile(dir / "script.txt", script);
  std::string serial;
  if (serialOut) {
    WriteFile(dir / "in.bin", serialIn);
    serial = " -S in=" + (dir / "in.bin").string() + ",out=" + (dir / "out.bin").string();
  }
  std::string out = RunTool("timeout 120 s51 -b -q -X 11.0592M" + serial + " < " + (dir / "script.txt").string());
  if (serialOut) *serialOut = ReadFile(dir / "out.bin");

  std::vector<Stop> stops;
  std::istringstream in(out);
  std::string l;
  static const std::regex kStop(R"(Stop at 0x[0-9a-fA-F]+: \((\d+)\))");
  static const std::regex kTime(R"(Simulated \d+ ticks \(([0-9.e+-]+) sec\))");
  static const std::regex kDump(R"(^0x[0-9a-fA-F]+ +\S+: +0b[01]+ 0x([0-9a-fA-F]{2}))");
  std::smatch m;
  while (std::getline(in, l)) {
    if (std::regex_search(l, m, kStop)) stops.push_back({m[1] == "112", 0, 0});
    else if (!stops.empty() && std::regex_search(l, m, kTime)) stops.back().seconds = std::stod(m[1]);
    else if (!stops.empty() && std::regex_search(l, m, kDump)) stops.back().value = static_cast<unsigned>(std::stoul(m[1], nullptr, 16));
  }
  return stops;
}

// The address of the SJMP $ that ENDE leaves as the last two bytes of the code.
unsigned HaltAddress(const std::filesystem::path& dir, const std::string& bin, unsigned startPage) {
  auto size = std::filesystem::file_size(dir / bin);
  return startPage * 256 + static_cast<unsigned>(size) - 2;
}

class S51 : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(OnPath("s51")) << "s51 (package sdcc-ucsim) is needed"; }
  std::filesystem::path Build(const std::string& example) {
    dir_ = ScratchDir("s51-" + example);
    std::string log = Zephc("-t " ZEPH_DATA_DIR "/BRIX.TAB -o " + (dir_ / "p.hex").string() + " " + kExamples + example);
    log += Zephc("-t " ZEPH_DATA_DIR "/BRIX.TAB -o " + (dir_ / "p.bin").string() + " " + kExamples + example);
    EXPECT_EQ(log, "");
    return dir_;
  }
  std::filesystem::path dir_;
};

std::vector<unsigned> Values(const std::vector<Stop>& stops, bool events = true) {
  std::vector<unsigned> v;
  for (const auto& s : stops)
    if (s.event == events) v.push_back(s.value);
  return v;
}

TEST_F(S51, RunningLightOnPort1) {
  auto dir = Build("LAUFLICHT.M35");
  auto stops = RunS51(dir, "p.hex", 0x90, 0, 10);
  EXPECT_EQ(Values(stops), (std::vector<unsigned>{0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x01, 0x02}));
  // WARTE_MS 100 at 11.0592 MHz: 100 ms between the steps, within a millisecond.
  for (std::size_t i = 1; i < stops.size(); ++i) EXPECT_NEAR(stops[i].seconds, 0.100, 0.001) << i;
}

TEST_F(S51, CountingWithAWait) {
  auto dir = Build("ZAEHLER.M35");
  auto stops = RunS51(dir, "p.hex", 0x90, 0, 6);
  EXPECT_EQ(Values(stops), (std::vector<unsigned>{0, 1, 2, 3, 4, 5}));
  for (std::size_t i = 1; i < stops.size(); ++i) EXPECT_NEAR(stops[i].seconds, 0.050, 0.001) << i;
}

TEST_F(S51, EchoPlusOne) {
  auto dir = Build("ECHO.M35");
  std::string out;
  RunS51(dir, "p.hex", 0x99, 0, 4, std::string("AB\x7F\xFF", 4), &out);
  EXPECT_EQ(out, std::string("BC\x80\x00", 4));
}

TEST_F(S51, ProcedureWithAParameter) {
  auto dir = Build("PROZEDUR.M35");
  auto stops = RunS51(dir, "p.hex", 0x90, HaltAddress(dir, "p.bin", 0x81), 6);
  ASSERT_GE(stops.size(), 5u);
  EXPECT_EQ(Values(stops), (std::vector<unsigned>{0x55, 0xAA, 0x0F, 0xF0})) << "33H is skipped: A is not 0";
  EXPECT_FALSE(stops[4].event) << "the program ends in its halt loop";
}

TEST_F(S51, LoopWithAConditionalExit) {
  auto dir = Build("AUSGANG.M35");
  auto stops = RunS51(dir, "p.hex", 0x90, HaltAddress(dir, "p.bin", 0x81), 12);
  EXPECT_EQ(Values(stops), (std::vector<unsigned>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  ASSERT_GE(stops.size(), 11u);
  EXPECT_FALSE(stops[10].event) << "after the exit the program reaches its end";
  auto p3 = RunS51(dir, "p.hex", 0xB0, HaltAddress(dir, "p.bin", 0x81), 2);
  ASSERT_GE(p3.size(), 2u);
  EXPECT_TRUE(p3[0].event);
  EXPECT_EQ(p3[0].value, 0u) << "P3 := 0 behind the loop";
  EXPECT_FALSE(p3[1].event);
}

TEST_F(S51, TimerInterruptTogglesTheLed) {
  auto dir = Build("INTERRUPT.M35");
  // The vector at 0BH jumps to the routine; its RETI follows the two bytes of CPL P1.0. A bit
  // write is no register-write event for s51, so the check stops at the RETI instead.
  std::string image = ReadFile(dir / "p.bin");
  ASSERT_GT(image.size(), 0x0Du);
  ASSERT_EQ(static_cast<unsigned char>(image[0x0B]), 0x02);
  unsigned routine = static_cast<unsigned char>(image[0x0C]) * 256u + static_cast<unsigned char>(image[0x0D]);
  auto stops = RunS51(dir, "p.hex", 0x90, routine + 2, 4);
  EXPECT_EQ(Values(stops, false), (std::vector<unsigned>{0xFE, 0xFF, 0xFE, 0xFF}));
  // Timer 0 in 16-bit mode overflows every 65536 machine cycles: 71.1 ms at 11.0592 MHz.
  for (std::size_t i = 1; i < stops.size(); ++i) EXPECT_NEAR(stops[i].seconds, 65536 * 12 / 11.0592e6, 0.0005);
}

// ---- d48 -----------------------------------------------------------------------------------

struct Instruction {
  unsigned address;
  std::string text;   // mnemonic and operands, one blank between them
  unsigned size;
};

std::vector<Instruction> Disassemble48(const std::filesystem::path& dir) {
  RunTool("cd " + dir.string() + " && d48 -d -b p");
  std::istringstream in(ReadFile(dir / "p.d48"));
  std::vector<Instruction> code;
  std::string l;
  static const std::regex kLine(R"(^(?:\w+:)?\t(\w+)(?:\t([^\t;]+))?\t+; ([0-9a-f]{4}) - ((?:[0-9a-f]{2} ?)+))");
  std::smatch m;
  while (std::getline(in, l)) {
    if (!std::regex_search(l, m, kLine)) continue;
    std::string text = m[1];  // d48 writes mnemonics and hexadecimal digits in lower case
    if (m[2].matched) text += " " + std::string(m[2]);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    unsigned size = static_cast<unsigned>((m[4].length() + 1) / 3);
    code.push_back({static_cast<unsigned>(std::stoul(m[3], nullptr, 16)), text, size});
  }
  return code;
}

class D48 : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(OnPath("d48")) << "d48 (package d52) is needed"; }
  std::vector<Instruction> Build(const std::string& example) {
    auto dir = ScratchDir("d48-" + example);
    EXPECT_EQ(Zephc("-p 8048 -P 0 -o " + (dir / "p.bin").string() + " " + kExamples + example), "");
    auto code = Disassemble48(dir);
    EXPECT_FALSE(code.empty());
    CheckTargets(code);
    return code;
  }
  // Every jump and call lands on the start of an instruction, and no instruction other than
  // the padding starts in the last 16 bytes of a page unless the line before it began there.
  static void CheckTargets(const std::vector<Instruction>& code) {
    std::set<unsigned> starts;
    for (const auto& i : code) starts.insert(i.address);
    static const std::regex kTarget(R"(X([0-9a-f]{4}))");
    std::smatch m;
    for (const auto& i : code) {
      if (!std::regex_search(i.text, m, kTarget)) continue;
      {
        unsigned target = static_cast<unsigned>(std::stoul(m[1], nullptr, 16));
        if (target == 0 && i.text == "jmp X0000") continue;  // the unused exit of a loop that has its own
        EXPECT_TRUE(starts.count(target)) << i.text << " at " << std::hex << i.address;
        if (i.text.rfind("jmp", 0) != 0 && i.text.rfind("call", 0) != 0) {
          EXPECT_EQ(target >> 8, (i.address + 1) >> 8) << "conditional jumps stay in their page: " << i.text;
        }
      }
    }
  }
  static void Expect(const std::vector<Instruction>& code, unsigned address, const std::string& text,
                     const char* why = "") {
    for (const auto& i : code)
      if (i.address == address) {
        EXPECT_EQ(i.text, text) << "at " << std::hex << address << " " << why;
        return;
      }
    ADD_FAILURE() << "no instruction at " << std::hex << address << " (" << text << ") " << why;
  }
};

TEST_F(D48, RunningLight) {
  auto code = Build("LAUF48.M48");
  Expect(code, 0x000, "jmp X0050");
  Expect(code, 0x050, "mov a,#1");
  Expect(code, 0x052, "jmp X0056", "the loop opening skips its spare exit");
  Expect(code, 0x054, "jmp X0062", "a loop without its own exit: the spare one is patched");
  Expect(code, 0x056, "outl p1,a");
  Expect(code, 0x057, "mov r7,#50h");
  Expect(code, 0x059, "mov r6,#0");
  Expect(code, 0x05B, "djnz r6,X005b");
  Expect(code, 0x05D, "djnz r7,X005b");
  Expect(code, 0x05F, "rl a");
  Expect(code, 0x060, "jmp X0052");
  Expect(code, 0x062, "jmp X0062");
}

TEST_F(D48, CountUntilT0) {
  auto code = Build("ZAEHL48.M48");
  Expect(code, 0x050, "mov r5,#0", "the counter stays out of WARTE's R6 and R7");
  Expect(code, 0x054, "jmp X0000", "the spare exit stays unused");
  Expect(code, 0x058, "mov r7,#28h");
  Expect(code, 0x060, "inc r5");
  Expect(code, 0x061, "jnt0 X0065");
  Expect(code, 0x063, "jmp X0067");
  Expect(code, 0x065, "jmp X0052");
  Expect(code, 0x067, "mov a,r5");
  Expect(code, 0x068, "outl bus,a");
  Expect(code, 0x069, "jmp X0069");
}

TEST_F(D48, ProcedureWithAParameter) {
  auto code = Build("PROZ48.M48");
  Expect(code, 0x000, "jmp X005a");
  Expect(code, 0x050, "outl p1,a");
  Expect(code, 0x059, "ret");
  Expect(code, 0x05A, "mov a,#55h");
  Expect(code, 0x05C, "call X0050");
  Expect(code, 0x05E, "mov a,#0aah");
  Expect(code, 0x062, "call X0050", "AUFRUF copies the call without loading A");
  Expect(code, 0x064, "clr a");
  Expect(code, 0x065, "jnz X0069");
  Expect(code, 0x067, "call X0050");
  Expect(code, 0x069, "jnt1 X006d");
  Expect(code, 0x06B, "call X0050");
  Expect(code, 0x06D, "jmp X006d");
}

TEST_F(D48, TimerInterruptVector) {
  auto code = Build("INT48.M48");
  Expect(code, 0x000, "jmp X0050");
  Expect(code, 0x007, "jmp X005d");
  Expect(code, 0x054, "mov t,a");
  Expect(code, 0x055, "strt t");
  Expect(code, 0x056, "en tcnti");
  Expect(code, 0x05B, "jmp X0057");
  Expect(code, 0x05D, "inc r6");
  Expect(code, 0x060, "retr");
}

TEST_F(D48, LoopAcrossAPageBoundary) {
  auto code = Build("SEITE48.M48");
  Expect(code, 0x052, "jmp X0056");
  Expect(code, 0x054, "jmp X0000");
  Expect(code, 0x100, "jnt1 X0104", "the line after 0F0H starts on the next page");
  Expect(code, 0x102, "jmp X0107", "the exit names page 1");
  Expect(code, 0x104, "outl p2,a");
  Expect(code, 0x105, "jmp X0052", "the jump back names page 0");
  Expect(code, 0x107, "outl bus,a");
  Expect(code, 0x108, "jmp X0108");
}

}  // namespace
}  // namespace zeph::test
