// The 8048 processor on its own: the opcode table read back against d48 for all 256 first
// bytes, every opcode's cycles and length, a table of effects, and the parts that programs
// trip over: timer and interrupts, the stack's wrap, register and memory banks, conditional
// jumps at a page's end, JMPP and MOVP across pages.
#include "board/i8048_cpu.h"

#include "../compiler/tools.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zeph::testing {
namespace {

using board::I8048Cpu;
using board::I8048Op;
using board::I8048Opcode;
using board::I8048Operand;

void Load(I8048Cpu& cpu, std::uint16_t at, std::initializer_list<std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) cpu.Rom()[at++ & 0xFFF] = b;
}

// Steps until the program counter reaches `pc` (at most `limit` steps); false when it never
// does.
bool RunTo(I8048Cpu& cpu, std::uint16_t pc, int limit = 100000) {
  for (int i = 0; i < limit; ++i) {
    if (cpu.State().PC == pc) return true;
    cpu.Step();
  }
  return cpu.State().PC == pc;
}

// An operand as d48 writes it: decimal below 10, else hexadecimal with "h", a leading 0 before
// a letter.
std::string D48Value(unsigned v) {
  if (v < 10) return std::to_string(v);
  char buf[12];
  std::snprintf(buf, sizeof buf, "%x", v);
  std::string s = buf;
  if (s[0] >= 'a') s = "0" + s;
  return s + "h";
}

// The listing line our table gives for the instruction `op`, `second` at `address`. A
// conditional jump goes to the page of the byte after its operand.
std::string OurText(std::uint8_t op, unsigned address, std::uint8_t second) {
  const I8048Op& info = I8048Opcode(op);
  std::string text = info.Text;
  char target[8];
  switch (info.Operand) {
    case I8048Operand::None: break;
    case I8048Operand::Immediate: text += D48Value(second); break;
    case I8048Operand::LongJump:
      std::snprintf(target, sizeof target, "X%04x", (op & 0xE0) << 3 | second);
      text += target;
      break;
    case I8048Operand::InPage:
      std::snprintf(target, sizeof target, "X%04x", ((address + 2) & 0xF00) | second);
      text += target;
      break;
  }
  return text;
}

TEST(I8048Opcodes, DecodeAsD48ReadsThemForAll256FirstBytes) {
  ASSERT_TRUE(test::OnPath("d48")) << "d48 (package d52) is needed";
  auto dir = test::ScratchDir("d48-opcodes");
  // Each opcode followed by 0x5A; a 27 (CLR A) first, since d48 skips leading zeros.
  std::string bin(1, '\x27');
  for (int op = 0; op < 256; ++op) {
    bin.push_back(static_cast<char>(op));
    bin.push_back('\x5A');
  }
  test::WriteFile(dir / "p.bin", bin);
  test::RunTool("cd " + dir.string() + " && d48 -d -b p");
  std::istringstream in(test::ReadFile(dir / "p.d48"));
  static const std::regex kLine(R"(^(?:\w+:)?\t(\w*)(?:\t([^\t;]+))?\t+; ([0-9a-f]{4}) - ((?:[0-9a-f]{2} ?)+))");
  std::map<unsigned, std::pair<std::string, unsigned>> listed;  // address -> text, size
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (!std::regex_search(line, m, kLine)) continue;
    std::string text = m[1];
    if (m[2].matched) text += " " + std::string(m[2]);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // An undefined opcode has no mnemonic; d48 sometimes puts a stale label there instead.
    if (std::regex_match(text, std::regex("X[0-9a-f]{4}"))) text.clear();
    listed[static_cast<unsigned>(std::stoul(m[3], nullptr, 16))] = {
        text, static_cast<unsigned>((m[4].length() + 1) / 3)};
  }
  // Walk the file as d48 does, one instruction after the other. Every opcode stands at an
  // odd address, so no operand of a jump is the last byte of a page, where d48 (which takes
  // the operand's page) and the chip would differ.
  std::set<int> seen;
  std::array<std::uint8_t, I8048Cpu::RomSize> rom{};
  for (std::size_t i = 0; i < bin.size(); ++i) rom[i] = static_cast<std::uint8_t>(bin[i]);
  for (unsigned a = 0; a < bin.size();) {
    const auto op = static_cast<std::uint8_t>(bin[a]);
    const I8048Op& info = I8048Opcode(op);
    const auto second = a + 1 < bin.size() ? static_cast<std::uint8_t>(bin[a + 1]) : 0;
    auto it = listed.find(a);
    if (it == listed.end()) {
      ADD_FAILURE() << "d48 lists nothing at " << a << " (opcode " << D48Value(op) << ")";
      break;
    }
    seen.insert(op);
    EXPECT_EQ(it->second.second, info.Bytes) << "opcode " << D48Value(op);
    EXPECT_EQ(it->second.first, OurText(op, a, second)) << "opcode " << D48Value(op);
    // The engine's disassembler (the monitor's) says the same, a target as an address.
    const board::I8048Instruction listed = board::I8048Disassemble(rom, static_cast<std::uint16_t>(a));
    EXPECT_EQ(listed.Length, info.Bytes) << "opcode " << D48Value(op);
    if (*info.Text) {
      EXPECT_EQ(listed.Text, std::regex_replace(it->second.first,
                                                std::regex("X([0-9a-f]{4})"), "$1h"))
          << "opcode " << D48Value(op);
    } else {
      EXPECT_EQ(listed.Text, "db " + D48Value(op));
    }
    a += info.Bytes;
  }
  EXPECT_EQ(seen.size(), 256u) << "every first byte is in the listing";
}

// The 1-byte instructions of two cycles, by Intel's table; every 2-byte instruction takes
// two, everything else one.
TEST(I8048Opcodes, CyclesAndLengthForEveryOpcode) {
  const std::set<int> twoCycleSingles = {
      0x02, 0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x0E, 0x0F, 0x39, 0x3A, 0x3C, 0x3D, 0x3E, 0x3F,
      0x80, 0x81, 0x83, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x91, 0x93, 0x9C, 0x9D, 0x9E, 0x9F,
      0xA3, 0xB3, 0xE3};
  for (int op = 0; op < 256; ++op) {
    const I8048Op& info = I8048Opcode(static_cast<std::uint8_t>(op));
    const int expected = info.Bytes == 2 || twoCycleSingles.count(op) ? 2 : 1;
    EXPECT_EQ(info.Cycles, expected) << "opcode " << std::hex << op;
    // Running it from 0x100 with a stack entry ready (for RET and RETR) takes those cycles;
    // an instruction that does not jump moves on by its length.
    I8048Cpu cpu;
    cpu.State().PC = 0x100;
    cpu.State().Ram[8] = 0x40;
    cpu.State().Ram[9] = 0x02;
    cpu.State().SP = 1;
    cpu.State().A = 0x10;
    cpu.Rom()[0x100] = static_cast<std::uint8_t>(op);
    cpu.Rom()[0x101] = 0x00;  // a jump's target: 0x100 of its page never equals 0x101 + 1
    EXPECT_EQ(cpu.Step(), expected) << "opcode " << std::hex << op;
    EXPECT_EQ(cpu.State().Cycles, static_cast<std::uint64_t>(expected));
    const bool jumps = info.Operand == I8048Operand::LongJump || info.Operand == I8048Operand::InPage ||
                       op == 0x83 || op == 0x93 || op == 0xB3;
    if (!jumps) {
      EXPECT_EQ(cpu.State().PC, 0x100 + info.Bytes) << "opcode " << std::hex << op;
    }
  }
}

// Effects: a program from 0 and a check of the state after it.
struct Effect {
  const char* name;
  std::vector<std::uint8_t> code;
  std::function<void(I8048Cpu&)> before;
  std::function<void(const I8048Cpu&)> check;
};

void PrintTo(const Effect& e, std::ostream* os) { *os << e.name; }

class I8048Effects : public ::testing::TestWithParam<Effect> {};

TEST_P(I8048Effects, Run) {
  const Effect& e = GetParam();
  I8048Cpu cpu;
  for (std::size_t i = 0; i < e.code.size(); ++i) cpu.Rom()[i] = e.code[i];
  if (e.before) e.before(cpu);
  std::uint16_t end = static_cast<std::uint16_t>(e.code.size());
  ASSERT_TRUE(RunTo(cpu, end, 64)) << e.name;
  e.check(cpu);
}

const auto& S(const I8048Cpu& c) { return c.State(); }

INSTANTIATE_TEST_SUITE_P(
    Table, I8048Effects,
    ::testing::Values(
        Effect{"AddSetsCarryAndAuxCarry", {0x23, 0x9A, 0x03, 0x78}, nullptr,
               [](const I8048Cpu& c) { EXPECT_EQ(S(c).A, 0x12); EXPECT_TRUE(S(c).C); EXPECT_TRUE(S(c).AC); }},
        Effect{"AddcAddsTheCarry", {0x97, 0xA7, 0x23, 0x01, 0x13, 0x01}, nullptr,
               [](const I8048Cpu& c) { EXPECT_EQ(S(c).A, 0x03); EXPECT_FALSE(S(c).C); }},
        Effect{"DecimalAdjustAfterBcdAdd", {0x23, 0x38, 0x03, 0x45, 0x57}, nullptr,
               [](const I8048Cpu& c) { EXPECT_EQ(S(c).A, 0x83); EXPECT_FALSE(S(c).C); }},
        Effect{"DecimalAdjustCarriesOut", {0x23, 0x99, 0x03, 0x01, 0x57}, nullptr,
               [](const I8048Cpu& c) { EXPECT_EQ(S(c).A, 0x00); EXPECT_TRUE(S(c).C); }},
        Effect{"RotateThroughCarry", {0x97, 0xA7, 0x23, 0x80, 0xF7}, nullptr,
               [](const I8048Cpu& c) { EXPECT_EQ(S(c).A, 0x01); EXPECT_TRUE(S(c).C); }},
        Effect{"RotateRightThroughCarry", {0x97, 0x23, 0x01, 0x67}, nullptr,
               [](const I8048Cpu& c) { EXPECT_EQ(S(c).A, 0x00); EXPECT_TRUE(S(c).C); }},
        Effect{"RotateWithoutCarry", {0x23, 0x81, 0xE7, 0xA8, 0x23, 0x81, 0x77}, nullptr,
               [](const I8048Cpu& c) { EXPECT_EQ(c.State().Ram[0], 0x03); EXPECT_EQ(S(c).A, 0xC0); }},
        Effect{"SwapAndXchd", {0xB8, 0x20, 0xB0, 0xAB, 0x23, 0x12, 0x47, 0x30}, nullptr,
               [](const I8048Cpu& c) { EXPECT_EQ(S(c).A, 0x2B); EXPECT_EQ(S(c).Ram[0x20], 0xA1); }},
        Effect{"IndirectThroughR1", {0xB9, 0x30, 0xB1, 0x07, 0x11, 0x23, 0x00, 0x61}, nullptr,
               [](const I8048Cpu& c) { EXPECT_EQ(S(c).A, 0x08); }},
        Effect{"PswReadsBit3AsOne", {0xA7, 0xD5, 0xC7}, nullptr,
               [](const I8048Cpu& c) { EXPECT_EQ(S(c).A, 0x98); }},
        Effect{"PswWriteSetsFlagsAndBank", {0x23, 0xF3, 0xD7}, nullptr,
               [](const I8048Cpu& c) {
                 EXPECT_TRUE(S(c).C); EXPECT_TRUE(S(c).AC); EXPECT_TRUE(S(c).F0);
                 EXPECT_TRUE(S(c).BankSelect); EXPECT_EQ(S(c).SP, 3);
               }},
        Effect{"FlagsF0AndF1", {0x95, 0xB5, 0xB5, 0xB5}, nullptr,
               [](const I8048Cpu& c) { EXPECT_TRUE(S(c).F0); EXPECT_TRUE(S(c).F1); }},
        Effect{"PortsAreQuasiBidirectional", {0x23, 0xF0, 0x39, 0x09, 0x99, 0x3F, 0x8A, 0x01}, [](I8048Cpu& c) { c.SetPortInput(1, 0x3C); },
               [](const I8048Cpu& c) {
                 EXPECT_EQ(S(c).A, 0x30);  // latch F0, pins pulled low outside 3C
                 EXPECT_EQ(S(c).P1, 0x30); EXPECT_EQ(S(c).P2, 0xFF);
               }},
        Effect{"BusWritesAndMasks", {0x23, 0x5A, 0x02, 0x98, 0x0F, 0x88, 0x80, 0x08}, nullptr,
               [](const I8048Cpu& c) { EXPECT_EQ(S(c).Bus, 0x8A); EXPECT_EQ(S(c).A, 0x8A); }},
        Effect{"ExternalMemory", {0xB8, 0x42, 0x23, 0x99, 0x90, 0x27, 0x80}, nullptr,
               [](const I8048Cpu& c) { EXPECT_EQ(S(c).A, 0x99); EXPECT_EQ(S(c).External[0x42], 0x99); }},
        Effect{"ExpanderPortsKeepFourBits", {0x23, 0xFA, 0x3D, 0x23, 0x0C, 0x9D, 0x23, 0x01, 0x8D, 0x0D}, nullptr,
               [](const I8048Cpu& c) { EXPECT_EQ(S(c).A, 0x09); }},
        Effect{"DjnzCountsAndFallsThrough", {0xBA, 0x03, 0x1B, 0xEA, 0x02}, nullptr,
               [](const I8048Cpu& c) { EXPECT_EQ(c.State().Ram[3], 3); EXPECT_EQ(S(c).Cycles, 2u + 3 * (1 + 2)); }},
        Effect{"JbTestsTheBit", {0x23, 0x20, 0xB2, 0x06, 0x27, 0x00, 0x17}, nullptr,
               [](const I8048Cpu& c) { EXPECT_EQ(S(c).A, 0x21); }},
        // JT0 jumps while T0 is high, JNT1 while T1 is low: one INC A of five runs.
        Effect{"T0AndT1Tests", {0x36, 0x04, 0x17, 0x17, 0x17, 0x46, 0x09, 0x17, 0x17}, [](I8048Cpu& c) { c.SetT0(true); },
               [](const I8048Cpu& c) { EXPECT_EQ(S(c).A, 0x01); }},
        Effect{"CarryTests", {0x97, 0xA7, 0xF6, 0x05, 0x17, 0xE6, 0x00}, nullptr,
               [](const I8048Cpu& c) { EXPECT_EQ(S(c).A, 0x00); }}),
    [](const ::testing::TestParamInfo<Effect>& info) { return std::string(info.param.name); });

TEST(I8048Timer, OverflowSetsTheFlagAndCallsTheInterrupt) {
  I8048Cpu cpu;
  // 0: MOV A,#0FEh / MOV T,A / EN TCNTI / STRT T / loop: JMP loop
  Load(cpu, 0x000, {0x23, 0xFE, 0x62, 0x25, 0x55, 0x04, 0x05});
  // 7: INC R5 / JTF 0Ch / INC R4 / 0Ch: RETR
  Load(cpu, 0x007, {0x1D, 0x16, 0x0C, 0x1C, 0x00, 0x93});
  std::uint64_t started = 0;
  while (cpu.State().PC != 5) cpu.Step();
  started = cpu.State().Cycles;
  ASSERT_TRUE(RunTo(cpu, 7));
  // Two counts of 32 cycles each, then the interrupt call of two cycles: the instruction that
  // ends at or after the overflow is the last one before the call.
  const std::uint64_t took = cpu.State().Cycles - started;
  EXPECT_GE(took, 64u + 2u);
  EXPECT_LE(took, 64u + 2u + 2u);
  EXPECT_TRUE(cpu.State().InInterrupt);
  EXPECT_EQ(cpu.State().SP, 1);
  EXPECT_EQ(cpu.State().Ram[8], 0x05);  // the interrupted JMP's address
  const std::uint64_t firstCall = cpu.State().Cycles;
  ASSERT_TRUE(RunTo(cpu, 0x0C));
  EXPECT_FALSE(cpu.State().TimerFlag) << "JTF takes the flag";
  EXPECT_EQ(cpu.R(4), 0) << "the flag was set, so JTF jumped";
  cpu.Step();  // RETR
  EXPECT_EQ(cpu.State().PC, 5);
  EXPECT_FALSE(cpu.State().InInterrupt);
  EXPECT_EQ(cpu.State().SP, 0);
  // The next overflow comes 256 counts later.
  ASSERT_TRUE(RunTo(cpu, 7));
  EXPECT_NEAR(static_cast<double>(cpu.State().Cycles - firstCall), 256 * 32, 2);
  cpu.Step();
  EXPECT_EQ(cpu.R(5), 2);
}

TEST(I8048Timer, CounterCountsFallingEdgesOnT1) {
  I8048Cpu cpu;
  Load(cpu, 0, {0x23, 0xFD, 0x62, 0x45, 0x04, 0x04});
  ASSERT_TRUE(RunTo(cpu, 4));
  for (int i = 0; i < 3; ++i) {
    cpu.SetT1(true);
    cpu.Step();
    cpu.SetT1(false);
    cpu.Step();
  }
  EXPECT_EQ(cpu.State().Timer, 0x00);
  EXPECT_TRUE(cpu.State().TimerFlag);
  EXPECT_GT(cpu.State().Cycles, 0u);
  // Cycles alone do not count a counter.
  for (int i = 0; i < 100; ++i) cpu.Step();
  EXPECT_EQ(cpu.State().Timer, 0x00);
}

TEST(I8048Interrupts, ExternalComesBeforeTimerAndWaitsForRetr) {
  I8048Cpu cpu;
  Load(cpu, 0x000, {0x04, 0x10});  // reset: JMP 10h
  Load(cpu, 0x003, {0x04, 0x30});  // external: JMP 30h
  Load(cpu, 0x007, {0x04, 0x40});  // timer: JMP 40h
  // 10: EN I / EN TCNTI / MOV A,#0FFh / MOV T,A / STRT T / 17: JMP 17h
  Load(cpu, 0x010, {0x05, 0x25, 0x23, 0xFF, 0x62, 0x55, 0x04, 0x16});
  Load(cpu, 0x030, {0x1B, 0x86, 0x30, 0x93});  // INC R3 / JNI 30h (while low) / RETR
  Load(cpu, 0x040, {0x1C, 0x93});              // INC R4 / RETR
  ASSERT_TRUE(RunTo(cpu, 0x16));
  cpu.SetIntLow(true);
  for (int i = 0; i < 200; ++i) cpu.Step();  // the timer overflows meanwhile
  // The call, its JMP 30h, then 99 rounds of INC R3 / JNI in the 198 steps left.
  EXPECT_EQ(cpu.R(3), 99) << "one call, its routine loops while the line stays low";
  EXPECT_EQ(cpu.R(4), 0) << "no timer interrupt inside the external one";
  EXPECT_TRUE(cpu.State().TimerInterruptPending);
  // The line goes high: RETR, then the waiting timer interrupt.
  cpu.SetIntLow(false);
  ASSERT_TRUE(RunTo(cpu, 0x40, 10));
  cpu.Step();
  EXPECT_EQ(cpu.R(4), 1);
  EXPECT_FALSE(cpu.State().TimerInterruptPending);
}

TEST(I8048Stack, EightLevelsThenTheNinthOverwritesTheFirst) {
  I8048Cpu cpu;
  // Nine CALLs in a row, each to the next pair: 0: CALL 2 / 2: CALL 4 / ... / 16: CALL 18
  for (int i = 0; i < 9; ++i) Load(cpu, static_cast<std::uint16_t>(2 * i), {0x14, static_cast<std::uint8_t>(2 * i + 2)});
  cpu.State().C = true;  // the PSW's upper half goes with each return address
  for (int i = 0; i < 9; ++i) cpu.Step();
  EXPECT_EQ(cpu.State().SP, 1) << "the pointer wraps after eight entries";
  EXPECT_EQ(cpu.State().Ram[8], 18) << "the ninth entry took the first's place";
  EXPECT_EQ(cpu.State().Ram[9], 0x80);
  EXPECT_EQ(cpu.State().Ram[22], 16);  // the eighth entry
  EXPECT_EQ(cpu.Psw() & 7, 1);
}

TEST(I8048Banks, RegisterBankAndPswThroughCallAndRetr) {
  I8048Cpu cpu;
  // SEL RB1 / MOV R0,#11h / SEL RB0 / MOV R0,#22h / CALL 20h / 0A: (end)
  Load(cpu, 0x000, {0xD5, 0xB8, 0x11, 0xC5, 0xB8, 0x22, 0x14, 0x20, 0x00, 0x00});
  // 20: SEL RB1 / CPL C / RET (RET keeps the routine's PSW)
  Load(cpu, 0x020, {0xD5, 0xA7, 0x83});
  ASSERT_TRUE(RunTo(cpu, 8));
  EXPECT_EQ(cpu.State().Ram[24], 0x11);
  EXPECT_EQ(cpu.State().Ram[0], 0x22);
  cpu.Step();  // NOP
  ASSERT_TRUE(RunTo(cpu, 0x08 + 1));
  // Now through RETR: the PSW comes back.
  I8048Cpu cpu2;
  Load(cpu2, 0x000, {0x14, 0x20, 0x00});
  Load(cpu2, 0x020, {0xD5, 0xA7, 0x93});
  ASSERT_TRUE(RunTo(cpu2, 2));
  EXPECT_FALSE(cpu2.State().BankSelect) << "RETR gives back bank 0";
  EXPECT_FALSE(cpu2.State().C);
  I8048Cpu cpu3;
  Load(cpu3, 0x000, {0x14, 0x20, 0x00});
  Load(cpu3, 0x020, {0xD5, 0xA7, 0x83});
  ASSERT_TRUE(RunTo(cpu3, 2));
  EXPECT_TRUE(cpu3.State().BankSelect) << "RET keeps the routine's bank";
  EXPECT_TRUE(cpu3.State().C);
}

TEST(I8048Banks, MemoryBankForJumpsNotForCountingNorInsideInterrupts) {
  I8048Cpu cpu;
  // SEL MB1 / JMP 100h: lands at 900h
  Load(cpu, 0x000, {0xF5, 0x24, 0x00});
  Load(cpu, 0x900, {0x00});
  cpu.Step();
  EXPECT_EQ(cpu.State().PC, 1) << "SEL MB1 waits for the next jump";
  cpu.Step();
  EXPECT_EQ(cpu.State().PC, 0x900);
  // Counting stays in the bank: 0xFFF + 1 is 0x800.
  cpu.State().PC = 0xFFF;
  cpu.Rom()[0xFFF] = 0x00;
  cpu.Step();
  EXPECT_EQ(cpu.State().PC, 0x800);
  // Inside an interrupt routine JMP goes to bank 0.
  cpu.State().InInterrupt = true;
  Load(cpu, 0x800, {0x44, 0x10});
  cpu.Step();
  EXPECT_EQ(cpu.State().PC, 0x210);
}

// A conditional jump goes to the page of the byte after its operand.
struct PageJump {
  const char* name;
  std::uint16_t at;
  std::uint16_t target;
};
void PrintTo(const PageJump& p, std::ostream* os) { *os << p.name; }
class I8048PageJumps : public ::testing::TestWithParam<PageJump> {};

TEST_P(I8048PageJumps, TargetPage) {
  const PageJump& p = GetParam();
  for (std::uint8_t op : {std::uint8_t{0xC6}, std::uint8_t{0xE8}, std::uint8_t{0x26}, std::uint8_t{0x12}}) {
    I8048Cpu cpu;  // A = 0, R0 = 0 (DJNZ gives 255), T0 = 0, bit 0 of A... is 0: JB0 does not jump
    cpu.State().A = op == 0x12 ? 1 : 0;
    cpu.State().PC = p.at;
    Load(cpu, p.at, {op, 0x10});
    cpu.Step();
    EXPECT_EQ(cpu.State().PC, p.target) << "opcode " << std::hex << int(op);
  }
}

INSTANTIATE_TEST_SUITE_P(Boundaries, I8048PageJumps,
                         ::testing::Values(PageJump{"InsideAPage", 0x080, 0x010},
                                           PageJump{"OperandLastButOne", 0x0FD, 0x010},
                                           PageJump{"OperandAtTheEnd", 0x0FE, 0x110},
                                           PageJump{"OpcodeAtTheEnd", 0x1FF, 0x210}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(I8048Pages, JmppAndMovpUseThePageAfterTheOpcode) {
  I8048Cpu cpu;
  // MOVP A,@A at 1FFh: the table lies in page 2.
  cpu.Rom()[0x105] = 0x11;
  cpu.Rom()[0x205] = 0x22;
  cpu.Rom()[0x305] = 0x33;
  cpu.Rom()[0x1FF] = 0xA3;
  cpu.State().PC = 0x1FF;
  cpu.State().A = 5;
  EXPECT_EQ(cpu.Step(), 2);
  EXPECT_EQ(cpu.State().A, 0x22);
  // MOVP3 always reads page 3.
  cpu.Rom()[0x200] = 0xE3;
  cpu.State().A = 5;
  cpu.Step();
  EXPECT_EQ(cpu.State().A, 0x33);
  // MOVP inside a page.
  cpu.Rom()[0x110] = 0xA3;
  cpu.State().PC = 0x110;
  cpu.State().A = 5;
  cpu.Step();
  EXPECT_EQ(cpu.State().A, 0x11);
  // JMPP @A at 0FFh: the address table and the target are in page 1.
  cpu.Rom()[0x0FF] = 0xB3;
  cpu.Rom()[0x103] = 0x40;
  cpu.Rom()[0x003] = 0x80;
  cpu.State().PC = 0x0FF;
  cpu.State().A = 3;
  EXPECT_EQ(cpu.Step(), 2);
  EXPECT_EQ(cpu.State().PC, 0x140);
}

TEST(I8048Reset, ClearsWhatTheChipClearsAndKeepsMemory) {
  I8048Cpu cpu;
  Load(cpu, 0, {0xD5, 0xF5, 0x05, 0x25, 0x55, 0x23, 0x00, 0x39, 0xB8, 0x77});
  for (int i = 0; i < 9; ++i) cpu.Step();
  cpu.Reset();
  EXPECT_EQ(cpu.State().PC, 0);
  EXPECT_FALSE(cpu.State().BankSelect);
  EXPECT_FALSE(cpu.State().MemoryBank);
  EXPECT_FALSE(cpu.State().InterruptEnabled);
  EXPECT_FALSE(cpu.State().TimerInterruptEnabled);
  EXPECT_EQ(cpu.State().TimerMode, board::I8048TimerMode::Stopped);
  EXPECT_EQ(cpu.State().P1, 0xFF);
  EXPECT_EQ(cpu.State().Ram[24], 0x77);
}

}  // namespace
}  // namespace zeph::testing
