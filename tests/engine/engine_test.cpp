// The s51 engine alone, on hand-assembled 8051 code: what a program sends, what it writes to
// the ports, what it answers; starting, restarting and stopping; programs that never send,
// flood the line or run through empty memory; the refusals for 8048 code and a missing s51.
#include "engine_helpers.h"

#include "board/board_engine.h"
#include "board/board_panel.h"
#include "board/engine_messages.h"
#include "board/s51_engine.h"
#include "board/sim_board.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <poll.h>

namespace zeph::testing {
namespace {

using board::BoardProgramEngine;
using board::S51Engine;
using board::S51Options;

struct ProgramRow {
  const char* name;
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> code;
  std::uint16_t start;
  std::vector<std::uint8_t> input;   // sent once the program runs
  std::vector<std::uint8_t> output;  // what it must send back
  std::uint8_t p1, p3;               // the ports once it is done
};

std::ostream& operator<<(std::ostream& os, const ProgramRow& r) { return os << r.name; }

const ProgramRow ProgramRows[] = {
    // MOV SBUF,#5AH / JNB TI,$ / SJMP $: the UART is set up as the loader leaves it.
    {"sends_one_byte", {{0x8100, {0x75, 0x99, 0x5A, 0x30, 0x99, 0xFD, 0x80, 0xFE}}}, 0x8100,
     {}, {0x5A}, 0xFF, 0xFF},
    // MOV P1,#0A5H / MOV P3,#3CH / SJMP $
    {"writes_ports", {{0x8100, {0x75, 0x90, 0xA5, 0x75, 0xB0, 0x3C, 0x80, 0xFE}}}, 0x8100, {},
     {}, 0xA5, 0x3C},
    // Echo plus one: JNB RI,$ / CLR RI / MOV A,SBUF / MOV P1,A / INC A / MOV SBUF,A /
    // JNB TI,$ / CLR TI / SJMP back
    {"echo_plus_one",
     {{0x8100, {0x30, 0x98, 0xFD, 0xC2, 0x98, 0xE5, 0x99, 0xF5, 0x90, 0x04, 0xF5, 0x99, 0x30,
                0x99, 0xFD, 0xC2, 0x99, 0x80, 0xED}}},
     0x8100, {0x01, 0x02, 0xFF, 0x40}, {0x02, 0x03, 0x00, 0x41}, 0x40, 0xFF},
    // More bytes at once than the simulated UART takes in a few milliseconds: the last ones
    // are still waiting when the first have long been answered.
    {"echo_plus_one_long_burst",
     {{0x8100, {0x30, 0x98, 0xFD, 0xC2, 0x98, 0xE5, 0x99, 0xF5, 0x90, 0x04, 0xF5, 0x99, 0x30,
                0x99, 0xFD, 0xC2, 0x99, 0x80, 0xED}}},
     0x8100,
     {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F},
     {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20},
     0x1F, 0xFF},
    // Started at a jump the loader stored, as protocols 3 and 4 do: LJMP 8100H there.
    {"through_stored_jump",
     {{0x7400, {0x02, 0x81, 0x00}}, {0x8100, {0x75, 0x90, 0x42, 0x80, 0xFE}}}, 0x7400, {}, {},
     0x42, 0xFF},
    // Code at page 0, where the monitor's vectors would be: nothing is put over it.
    {"runs_at_page_zero", {{0x0000, {0x75, 0x90, 0x0F, 0x75, 0x99, 0x33, 0x80, 0xFE}}}, 0x0000,
     {}, {0x33}, 0x0F, 0xFF},
};

class EngineRuns : public ::testing::TestWithParam<ProgramRow> {};

TEST_P(EngineRuns, OutputAndPorts) {
  REQUIRE_S51();
  const ProgramRow& row = GetParam();
  Memory memory{};
  for (const auto& [at, bytes] : row.code)
    for (std::size_t i = 0; i < bytes.size(); ++i)
      memory[static_cast<std::uint16_t>(at + i)] = bytes[i];
  S51Engine engine;
  std::string message = "stale";
  ASSERT_TRUE(engine.Start(memory, row.start, false, message)) << message;
  EXPECT_EQ(message, "");
  EXPECT_TRUE(engine.Running());
  // All at once: the simulated UART takes them one frame after the other.
  for (std::uint8_t b : row.input) engine.SendToProgram(b);
  std::vector<std::uint8_t> got = Collect(engine, row.output.size());
  EXPECT_EQ(got, row.output);
  EXPECT_TRUE(WaitFor([&] { return engine.Port(1) == row.p1 && engine.Port(3) == row.p3; }))
      << "P1 " << int(engine.Port(1)) << " P3 " << int(engine.Port(3));
  // Nothing beyond what was expected.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::uint8_t extra;
  EXPECT_FALSE(engine.ReceiveFromProgram(extra));
}

INSTANTIATE_TEST_SUITE_P(Programs, EngineRuns, ::testing::ValuesIn(ProgramRows),
                         [](const auto& info) { return std::string(info.param.name); });

Memory EchoProgram() {
  Memory m{};
  Place(m, 0x8100, {0x30, 0x98, 0xFD, 0xC2, 0x98, 0xE5, 0x99, 0xF5, 0x90, 0x04, 0xF5, 0x99, 0x30,
                    0x99, 0xFD, 0xC2, 0x99, 0x80, 0xED});
  return m;
}

Memory PortProgram(std::uint8_t value) {
  Memory m{};
  Place(m, 0x8100, {0x75, 0x90, value, 0x80, 0xFE});
  return m;
}

TEST(Engine, AnswersEachTypedByteInTurn) {
  REQUIRE_S51();
  S51Engine engine;
  std::string message;
  ASSERT_TRUE(engine.Start(EchoProgram(), 0x8100, false, message));
  for (int b : {0, 13, 64, 254, 255}) {
    engine.SendToProgram(static_cast<std::uint8_t>(b));
    EXPECT_EQ(Collect(engine, 1), std::vector<std::uint8_t>{static_cast<std::uint8_t>(b + 1)})
        << "byte " << b;
  }
}

// Whoever serves the line waits on the engine's descriptor instead of a timer: it polls
// readable exactly while answers wait, through the board's engine too, and stays the same
// across starts.
TEST(Engine, ItsDescriptorWakesForEachAnswer) {
  REQUIRE_S51();
  BoardProgramEngine engine;
  engine.SetProcessor([] { return std::string("8051"); });
  EXPECT_EQ(engine.OutputReadyFd(), -1) << "in the loader nothing answers";
  std::string message;
  ASSERT_TRUE(engine.Start(EchoProgram(), 0x8100, false, message));
  const int fd = engine.OutputReadyFd();
  ASSERT_GE(fd, 0);
  auto readable = [&](int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1 && (p.revents & POLLIN);
  };
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(readable(0)) << "round " << round;
    engine.SendToProgram(0x41);
    engine.SendToProgram(0x42);
    ASSERT_TRUE(readable(DeadlineMs)) << "round " << round;
    EXPECT_EQ(Collect(engine, 2), (std::vector<std::uint8_t>{0x42, 0x43}));
    EXPECT_FALSE(readable(0)) << "all taken";
    ASSERT_TRUE(engine.Start(EchoProgram(), 0x8100, false, message));
    EXPECT_EQ(engine.OutputReadyFd(), fd);
  }
  engine.Stop();
  EXPECT_EQ(engine.OutputReadyFd(), -1);
}

TEST(Engine, InterruptGoesThroughTheMonitorVectorToTheProgramPage) {
  REQUIRE_S51();
  Memory m{};
  Place(m, 0x8100, {0x02, 0x81, 0x50});  // LJMP main
  Place(m, 0x810B, {0xB2, 0x90, 0x32});  // timer 0: CPL P1.0 / RETI
  // main: MOV TMOD,#01H / SETB TR0 / SETB ET0 / SETB EA / SJMP $
  Place(m, 0x8150, {0x75, 0x89, 0x01, 0xD2, 0x8C, 0xD2, 0xA9, 0xD2, 0xAF, 0x80, 0xFE});
  S51Engine engine;
  std::string message;
  ASSERT_TRUE(engine.Start(m, 0x8100, false, message));
  EXPECT_TRUE(WaitFor([&] { return engine.Port(1) == 0xFE; }));
  EXPECT_TRUE(WaitFor([&] { return engine.Port(1) == 0xFF; }));
}

TEST(Engine, StopEndsTheChildAndResetsThePorts) {
  REQUIRE_S51();
  S51Engine engine;
  std::string message;
  ASSERT_TRUE(engine.Start(PortProgram(0xA5), 0x8100, false, message));
  ASSERT_TRUE(WaitFor([&] { return engine.Port(1) == 0xA5; }));
  const int pid = engine.ChildPid();
  ASSERT_GT(pid, 0);
  engine.Stop();
  EXPECT_FALSE(engine.Running());
  EXPECT_EQ(engine.Port(1), 0xFF);
  EXPECT_EQ(engine.ChildPid(), 0);
  EXPECT_FALSE(ProcessAlive(pid));
  engine.Stop();  // twice is harmless
}

TEST(Engine, LeavesNoFilesBehind) {
  REQUIRE_S51();
  char name[] = "/tmp/zeph-engine-tmp-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::filesystem::path tmp = name;
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", name, 1);
  {
    S51Engine engine;
    std::string message;
    ASSERT_TRUE(engine.Start(PortProgram(1), 0x8100, false, message));
    // The program and the start-up commands are gone as soon as s51 runs.
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    EXPECT_TRUE(WaitFor([&] { return engine.Port(1) == 0x01; }));
  }
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  std::filesystem::remove_all(tmp);
}

TEST(Engine, StartAgainReplacesTheProgram) {
  REQUIRE_S51();
  S51Engine engine;
  std::string message;
  ASSERT_TRUE(engine.Start(PortProgram(0x11), 0x8100, false, message));
  ASSERT_TRUE(WaitFor([&] { return engine.Port(1) == 0x11; }));
  const int first = engine.ChildPid();
  ASSERT_TRUE(engine.Start(PortProgram(0x22), 0x8100, false, message));
  EXPECT_FALSE(ProcessAlive(first));
  EXPECT_TRUE(WaitFor([&] { return engine.Port(1) == 0x22; }));
}

TEST(Engine, DestructorLeavesNoS51Behind) {
  REQUIRE_S51();
  int pid = 0;
  {
    S51Engine engine;
    std::string message;
    ASSERT_TRUE(engine.Start(PortProgram(1), 0x8100, false, message));
    pid = engine.ChildPid();
    ASSERT_TRUE(ProcessAlive(pid));
  }
  EXPECT_FALSE(ProcessAlive(pid));
}

struct RunawayRow {
  const char* name;
  std::uint8_t fill;    // every byte of memory
  std::uint16_t start;
};

std::ostream& operator<<(std::ostream& os, const RunawayRow& r) { return os << r.name; }

class RunawayPrograms : public ::testing::TestWithParam<RunawayRow> {};

// A jump into memory nobody loaded: the processor runs through it, sends nothing, and the
// board still stops it at once.
TEST_P(RunawayPrograms, KeepRunningSilentlyAndStop) {
  REQUIRE_S51();
  Memory m;
  m.fill(GetParam().fill);
  S51Engine engine;
  std::string message;
  ASSERT_TRUE(engine.Start(m, GetParam().start, false, message)) << message;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(engine.Running());
  std::uint8_t b;
  EXPECT_FALSE(engine.ReceiveFromProgram(b));
  engine.Stop();
  EXPECT_FALSE(engine.Running());
}

INSTANTIATE_TEST_SUITE_P(Memory, RunawayPrograms,
                         ::testing::Values(RunawayRow{"zeros_nop", 0x00, 0x2000},
                                           RunawayRow{"undefined_opcode_a5", 0xA5, 0x1234},
                                           RunawayRow{"ones_mov_r7_a", 0xFF, 0xFFF0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Engine, FloodingProgramIsBoundedAndStops) {
  REQUIRE_S51();
  // L: MOV SBUF,A / JNB TI,$ / CLR TI / INC A / SJMP L
  Memory m{};
  Place(m, 0x8100, {0xF5, 0x99, 0x30, 0x99, 0xFD, 0xC2, 0x99, 0x04, 0x80, 0xF6});
  S51Options options;
  options.ReceiveLimit = 64;
  S51Engine engine(options);
  std::string message;
  ASSERT_TRUE(engine.Start(m, 0x8100, false, message));
  ASSERT_TRUE(WaitFor([&] { return engine.LostBytes() > 0; }));
  std::vector<std::uint8_t> got;
  std::uint8_t b;
  while (engine.ReceiveFromProgram(b)) got.push_back(b);
  ASSERT_GE(got.size(), 64u);
  // The bytes that were kept are the first ones, in order.
  for (std::size_t i = 1; i < 64; ++i) EXPECT_EQ(got[i], static_cast<std::uint8_t>(got[i - 1] + 1));
  // Taking them makes room again.
  EXPECT_EQ(Collect(engine, 10).size() >= 10, true);
  engine.Stop();
  EXPECT_FALSE(engine.Running());
}

TEST(Engine, ProgramThatNeverSendsGivesNothing) {
  REQUIRE_S51();
  Memory m{};
  Place(m, 0x8100, {0x80, 0xFE});  // SJMP $
  S51Engine engine;
  std::string message;
  ASSERT_TRUE(engine.Start(m, 0x8100, false, message));
  engine.SendToProgram(0x41);  // nobody reads it
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::uint8_t b;
  EXPECT_FALSE(engine.ReceiveFromProgram(b));
  EXPECT_TRUE(engine.Running());
}

TEST(Engine, RecordsPortHistoryWithSimulatedTime) {
  REQUIRE_S51();
  // MOV P1,#1 / MOV P1,#2 / MOV P3,#3 / SJMP $
  Memory m{};
  Place(m, 0x8100, {0x75, 0x90, 0x01, 0x75, 0x90, 0x02, 0x75, 0xB0, 0x03, 0x80, 0xFE});
  S51Engine engine;
  std::string message;
  ASSERT_TRUE(engine.Start(m, 0x8100, false, message));
  ASSERT_TRUE(WaitFor([&] { return engine.Port(3) == 0x03; }));
  std::vector<std::pair<int, int>> seen;
  double last = -1;
  for (const auto& c : engine.PortHistory()) {
    seen.emplace_back(c.Port, c.Value);
    EXPECT_GE(c.Seconds, last);
    last = c.Seconds;
  }
  const std::vector<std::pair<int, int>> expected = {{1, 0xFF}, {3, 0xFF}, {1, 1}, {1, 2}, {3, 3}};
  EXPECT_EQ(seen, expected);
  EXPECT_GT(last, 0.0);
}

TEST(Engine, Refuses8048CodeInGerman) {
  S51Engine engine;
  std::string message;
  EXPECT_FALSE(engine.Start(Memory{}, 0x8100, true, message));
  EXPECT_EQ(message, board::kNo8048EngineMessage);
  EXPECT_NE(message.find("8048"), std::string::npos);
  EXPECT_NE(message.find("nicht verf\x81gbar"), std::string::npos);
  EXPECT_EQ(engine.ChildPid(), 0);
}

TEST(Engine, WithoutS51SaysProgramsCannotRun) {
  S51Options options;
  options.Program = "/nonexistent/s51";
  S51Engine engine(options);
  std::string message;
  EXPECT_FALSE(engine.Start(EchoProgram(), 0x8100, false, message));
  EXPECT_EQ(message, board::kNoS51Message);
  EXPECT_NE(message.find("s51"), std::string::npos);
  EXPECT_FALSE(engine.Running());
  EXPECT_EQ(engine.Port(1), 0xFF);
  options.Program = "no-such-simulator-on-path";
  S51Engine byName(options);
  EXPECT_FALSE(byName.Start(EchoProgram(), 0x8100, false, message));
  EXPECT_EQ(message, board::kNoS51Message);
}

TEST(BoardEngine, SendsEachKindOfCodeToItsEngine) {
  REQUIRE_S51();
  BoardProgramEngine engine;
  std::string message;
  // 8048 code runs in the 8048 engine: 0: MOV A,#5Ah / OUTL P1,A / JMP 3
  Memory code48{};
  Place(code48, 0x0000, {0x23, 0x5A, 0x39, 0x04, 0x03});
  ASSERT_TRUE(engine.Start(code48, 0x0000, true, message)) << message;
  EXPECT_TRUE(engine.Running());
  EXPECT_TRUE(WaitFor([&] { return engine.Port(1) == 0x5A; }));
  EXPECT_EQ(engine.S51().ChildPid(), 0) << "no s51 for 8048 code";
  EXPECT_EQ(engine.TerminalNote(), board::kNo8048UartMessage);
  ASSERT_TRUE(engine.Start(EchoProgram(), 0x8100, false, message));
  EXPECT_TRUE(engine.Running());
  EXPECT_FALSE(engine.I8048().Running()) << "the 8048 program stopped";
  EXPECT_EQ(engine.TerminalNote(), "");
  engine.SendToProgram(9);
  EXPECT_EQ(Collect(engine, 1), std::vector<std::uint8_t>{10});
  // 8048 code after a running 8051 program: s51 goes, the 8048 engine takes over.
  const int pid = engine.S51().ChildPid();
  ASSERT_TRUE(engine.Start(code48, 0x0000, true, message));
  EXPECT_FALSE(ProcessAlive(pid));
  EXPECT_TRUE(engine.I8048().Running());
  EXPECT_EQ(engine.Ports().size(), 3u);
  engine.Stop();
  EXPECT_FALSE(engine.Running());
}

// The processor the PC compiles for chooses s51's type: the 80535 runs on the Siemens type and
// shows its ports P4 and P5, the 8051 on a plain 8051 with P1 and P3 alone.
TEST(BoardEngine, The80535HasItsPortsP4AndP5) {
  REQUIRE_S51();
  // 8100: MOV P4,#55h / MOV P5,#0AAh / MOV P1,#0Fh / SJMP $
  Memory memory{};
  Place(memory, 0x8100, {0x75, 0xE8, 0x55, 0x75, 0xF8, 0xAA, 0x75, 0x90, 0x0F, 0x80, 0xFE});
  std::string processor = "80535";
  BoardProgramEngine engine;
  engine.SetProcessor([&] { return processor; });
  auto names = [&] {
    std::string all;
    for (const auto& p : engine.Ports()) all += std::string(p.Name) + " ";
    return all;
  };
  EXPECT_EQ(names(), "P1 P3 P4 P5 ") << "in the loader";
  std::string message;
  ASSERT_TRUE(engine.Start(memory, 0x8100, false, message)) << message;
  EXPECT_EQ(engine.S51().Options().CpuType, "C517");
  EXPECT_TRUE(WaitFor([&] { return engine.Port(1) == 0x0F; }));
  EXPECT_EQ(engine.Port(4), 0x55);
  EXPECT_EQ(engine.Port(5), 0xAA);
  EXPECT_EQ(names(), "P1 P3 P4 P5 ");
  const auto ports = engine.Ports();
  EXPECT_EQ(ports[2], (board::PortReading{"P4", 0x55}));
  EXPECT_EQ(ports[3], (board::PortReading{"P5", 0xAA}));

  processor = "8051";
  ASSERT_TRUE(engine.Start(memory, 0x8100, false, message)) << message;
  EXPECT_EQ(engine.S51().Options().CpuType, "8051");
  EXPECT_TRUE(WaitFor([&] { return engine.Port(1) == 0x0F; }));
  EXPECT_EQ(names(), "P1 P3 ");
  engine.Stop();
  EXPECT_EQ(names(), "P1 P3 ");
}

// The 80535's A/D converter: a program that starts a conversion on channel 3 by writing DAPR
// and copies ADDAT to P1 shows the voltage set at AN3, scaled between the references that
// DAPR programs (high nibble the upper, low nibble the lower one, in sixteenths of the full
// range; 0 in the high nibble is the full range) and clamped to 00..FF. The other channels
// do not leak into it.
struct AnalogRow {
  const char* name;
  std::vector<std::uint8_t> code;  // at 8100H
  std::vector<std::pair<std::uint8_t, std::uint8_t>> readings;  // AN3, then what P1 shows
};

const AnalogRow AnalogRows[] = {
    // MOV ADCON,#3 / loop: MOV DAPR,#0 / MOV A,ADDAT / MOV P1,A / SJMP loop
    {"full_range_from_immediate",
     {0x75, 0xD8, 0x03, 0x75, 0xDA, 0x00, 0xE5, 0xD9, 0xF5, 0x90, 0x80, 0xF7},
     {{0x5A, 0x5A}, {0x21, 0x21}, {0xFF, 0xFF}}},
    // MOV ADCON,#3 / loop: MOV A,#80H / MOV DAPR,A / MOV A,ADDAT / MOV P1,A / SJMP loop:
    // the upper reference at half the range doubles the reading.
    {"upper_reference_from_A",
     {0x75, 0xD8, 0x03, 0x74, 0x80, 0xF5, 0xDA, 0xE5, 0xD9, 0xF5, 0x90, 0x80, 0xF6},
     {{0x30, 0x60}, {0x90, 0xFF}, {0x00, 0x00}}},
    // MOV ADCON,#3 / loop: MOV R2,#31H / MOV DAPR,R2 / MOV A,ADDAT / MOV P1,A / SJMP loop:
    // from 1/16 to 3/16 of the range.
    {"both_references_from_R2",
     {0x75, 0xD8, 0x03, 0x7A, 0x31, 0x8A, 0xDA, 0xE5, 0xD9, 0xF5, 0x90, 0x80, 0xF6},
     {{40, 192}, {10, 0x00}, {200, 0xFF}}},
    // Continuous mode: MOV ADCON,#0BH / MOV DAPR,#0 / loop: MOV A,ADDAT / MOV P1,A / SJMP
    // loop: one start, and ADDAT follows the input.
    {"continuous_after_one_start",
     {0x75, 0xD8, 0x0B, 0x75, 0xDA, 0x00, 0xE5, 0xD9, 0xF5, 0x90, 0x80, 0xFA},
     {{0x5A, 0x5A}, {0x21, 0x21}, {0xC3, 0xC3}}},
};

std::ostream& operator<<(std::ostream& os, const AnalogRow& r) { return os << r.name; }

class ReadsTheAnalogInput : public ::testing::TestWithParam<AnalogRow> {};

TEST_P(ReadsTheAnalogInput, ThatTheBoardSets) {
  REQUIRE_S51();
  const AnalogRow& row = GetParam();
  BoardProgramEngine engine;
  engine.SetProcessor([] { return std::string("80535"); });
  // Set before the start, as a switch is: the start-up takes them over.
  ASSERT_TRUE(engine.SetInput("AN3", row.readings[0].first));
  ASSERT_TRUE(engine.SetInput("AN2", 0x77));
  Memory memory{};
  for (std::size_t i = 0; i < row.code.size(); ++i) memory[0x8100 + i] = row.code[i];
  std::string message;
  ASSERT_TRUE(engine.Start(memory, 0x8100, false, message)) << message;
  for (const auto& [level, shown] : row.readings) {
    ASSERT_TRUE(engine.SetInput("AN3", level));
    EXPECT_TRUE(WaitFor([&] { return engine.Port(1) == shown; }, 5000))
        << "AN3 " << int(level) << ": P1 " << int(engine.Port(1)) << ", not " << int(shown);
  }
  bool listed = false;
  for (const auto& in : engine.Inputs())
    if (std::string(in.Name) == "AN3") listed = in.Levels == row.readings.back().first;
  EXPECT_TRUE(listed) << "AN3 is an input of the board with its level";
  engine.Stop();
}

INSTANTIATE_TEST_SUITE_P(Converter, ReadsTheAnalogInput, ::testing::ValuesIn(AnalogRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The plain 8051 has no A/D converter: no analog inputs to set or to show.
TEST(BoardEngine, The8051HasNoAnalogInputs) {
  BoardProgramEngine engine;
  engine.SetProcessor([] { return std::string("8051"); });
  EXPECT_FALSE(engine.SetInput("AN0", 0x80));
  for (const auto& in : engine.Inputs()) EXPECT_NE(std::string(in.Name).rfind("AN", 0), 0u) << in.Name;
}

// s51 alone runs several times faster than the chip; paced, its simulated time never gets
// ahead of the wall clock (behind it may fall, on a busy machine).
TEST(Engine, SimulatedTimeDoesNotRunAheadOfTheWallClock) {
  REQUIRE_S51();
  // L: DJNZ R7,L / INC P1 / SJMP L: a change of P1 every 515 machine cycles.
  Memory memory{};
  Place(memory, 0x8100, {0xDF, 0xFE, 0x05, 0x90, 0x80, 0xFA});
  S51Engine engine;
  std::string message;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(engine.Start(memory, 0x8100, false, message)) << message;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const double simulated = engine.Statistics().SimulatedSeconds;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  engine.Stop();
  EXPECT_GT(simulated, 0.0) << "the program ran";
  EXPECT_LE(simulated, wall + 0.002) << "simulated " << simulated << " s in " << wall << " s";
}

// A program that sends for ever does not grow the board's memory: the event log keeps the
// latest events and counts what it dropped.
TEST(SimBoardEvents, TheLogIsBoundedAndKeepsTheLatest) {
  platform::RealClock clock;
  board::SimBoard board(clock);
  const std::size_t total = 3 * board::SimBoard::EventLimit + 17;
  for (std::size_t i = 0; i < total; ++i) board.ReceiveFromPc(static_cast<std::uint8_t>(i));
  const auto& events = board.Events();
  EXPECT_LE(events.size(), board::SimBoard::EventLimit);
  EXPECT_GE(events.size(), board::SimBoard::EventLimit / 2);
  EXPECT_EQ(board.DroppedEvents() + events.size(), total);
  EXPECT_EQ(events.back().value, static_cast<std::uint8_t>(total - 1));
  EXPECT_EQ(events.front().value, static_cast<std::uint8_t>(board.DroppedEvents()));
}

TEST(BoardEngine, AsksWhatThePcCompilesFor) {
  BoardProgramEngine engine;
  bool is8048 = true;
  engine.SetIs8048([&] { return is8048; });
  // Before any start the panel already shows the ports of what the PC compiles for.
  EXPECT_EQ(std::string(engine.Ports()[1].Name), "P2");
  std::string message;
  EXPECT_TRUE(engine.Start(Memory{}, 0x0000, false, message));
  EXPECT_TRUE(engine.I8048().Running());
  engine.Stop();
  if (board::S51Engine::Locate("s51").empty()) return;
  is8048 = false;
  EXPECT_TRUE(engine.Start(EchoProgram(), 0x8100, false, message)) << message;
  EXPECT_FALSE(engine.I8048().Running());
}

TEST(BoardEngine, ZephS51NamesTheSimulator) {
  auto env = [](const char* value) {
    return [value](const char* name) -> const char* {
      return std::string(name) == "ZEPH_S51" ? value : nullptr;
    };
  };
  EXPECT_EQ(board::S51OptionsFromEnvironment(env(nullptr)).Program, "s51");
  EXPECT_EQ(board::S51OptionsFromEnvironment(env("")).Program, "s51");
  EXPECT_EQ(board::S51OptionsFromEnvironment(env("/opt/ucsim/s51")).Program, "/opt/ucsim/s51");
}

struct PageRow {
  const char* name;
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> code;
  std::uint16_t start;
  unsigned page;
};

std::ostream& operator<<(std::ostream& os, const PageRow& r) { return os << r.name; }

class ProgramPages : public ::testing::TestWithParam<PageRow> {};

TEST_P(ProgramPages, FromTheStart) {
  Memory m{};
  for (const auto& [at, bytes] : GetParam().code)
    for (std::size_t i = 0; i < bytes.size(); ++i) m[static_cast<std::uint16_t>(at + i)] = bytes[i];
  EXPECT_EQ(board::ProgramPage(m, GetParam().start), GetParam().page);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ProgramPages,
    ::testing::Values(
        PageRow{"protocol2_at_the_code", {{0x8100, {0x02, 0x81, 0x50}}}, 0x8100, 0x81},
        PageRow{"protocol3_stored_jump", {{0x7400, {0x02, 0x83, 0x00}}}, 0x7400, 0x83},
        PageRow{"protocol4_stored_jump", {{0x7800, {0x02, 0x05, 0x00}}}, 0x7800, 0x05},
        PageRow{"plain_code", {{0x1200, {0x75, 0x90, 0x00}}}, 0x1234, 0x12},
        PageRow{"jump_at_the_very_end", {{0xFFFF, {0x02}}, {0x0000, {0x40, 0x00}}}, 0xFFFF, 0x40}),
    [](const auto& info) { return std::string(info.param.name); });

class FixedEngine final : public board::ProgramEngine {
 public:
  bool Start(const Memory&, std::uint16_t, bool, std::string&) override { return true; }
  void Stop() override {}
  bool Running() const override { return running; }
  void SendToProgram(std::uint8_t) override {}
  bool ReceiveFromProgram(std::uint8_t&) override { return false; }
  std::uint8_t Port(int n) const override { return n == 1 ? p1 : n == 3 ? p3 : 0xFF; }
  bool running = true;
  std::uint8_t p1 = 0xFF, p3 = 0xFF;
};

TEST(BoardPanel, ShowsP1AndP3AsNumbersAndLamps) {
  FixedEngine engine;
  engine.p1 = 0x55;
  engine.p3 = 0x80;
  const std::string on = "\xE2\x97\x8F", off = "\xE2\x97\x8B";
  auto lamps = [&](const char* bits) {
    std::string s;
    for (const char* c = bits; *c; ++c) s += *c == '1' ? on : off;
    return s;
  };
  std::vector<std::string> lines = board::BoardPanelLines(engine);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Board: Programm l\xC3\xA4uft");
  EXPECT_EQ(lines[1], "        76543210");
  EXPECT_EQ(lines[2], "P1  $55 " + lamps("01010101"));
  EXPECT_EQ(lines[3], "P3  $80 " + lamps("10000000"));
  engine.running = false;
  engine.p1 = 0xFF;
  lines = board::BoardPanelLines(engine);
  EXPECT_EQ(lines[0], "Board: Lader");
  EXPECT_EQ(lines[2], "P1  $FF " + lamps("11111111"));
  EXPECT_EQ(board::PortPanelLine(3, 0), "P3  $00 " + lamps("00000000"));
  // A pin a switch pulls low shows as a triangle.
  EXPECT_EQ(board::PortPanelLine(3, 0xFE, 0xFE), "P3  $FE " + lamps("1111111") + "\xE2\x96\xBC");
}

TEST(BoardPanel, SaysWhyAProgramDoesNotRun) {
  board::S51Options options;
  options.Program = "/nonexistent/s51";
  BoardProgramEngine engine(options);
  std::string message;
  EXPECT_FALSE(engine.Start(Memory{}, 0x8100, false, message));
  EXPECT_EQ(engine.Message(), message);
  // The message follows the port lines, broken between words to the panel's width.
  auto messageOf = [&](std::size_t& longest) {
    std::vector<std::string> lines = board::BoardPanelLines(engine);
    std::string joined;
    longest = 0;
    for (std::size_t i = 4; i < lines.size(); ++i) {
      joined += (i > 4 ? " " : "") + lines[i];
      std::size_t glyphs = 0;
      for (unsigned char c : lines[i]) glyphs += (c & 0xC0) != 0x80;
      longest = std::max(longest, glyphs);
    }
    return joined;
  };
  std::size_t longest = 0;
  std::vector<std::string> lines = board::BoardPanelLines(engine);
  ASSERT_GT(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Board: Programm steht");
  EXPECT_EQ(messageOf(longest), "Ohne den Simulator s51 kann kein Programm laufen (Paket sdcc-ucsim).");
  EXPECT_LE(longest, board::PanelMessageWidth);
  // 8048 code needs no s51: it runs, and the panel shows P1, P2, BUS and the test inputs
  // without a message.
  EXPECT_TRUE(engine.Start(Memory{}, 0x0000, true, message));
  lines = board::BoardPanelLines(engine);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Board: Programm l\xC3\xA4uft");
  EXPECT_EQ(lines[4].substr(0, 4), "BUS ");
  EXPECT_EQ(lines[5], "T0 \xE2\x97\x8B T1 \xE2\x97\x8B INT \xE2\x97\x8F");
  // Reset: the loader again, the message gone.
  engine.Stop();
  EXPECT_EQ(engine.Message(), "");
  EXPECT_EQ(board::BoardPanelLines(engine).size(), 6u);
  EXPECT_EQ(board::BoardPanelLines(engine)[0], "Board: Lader");
}

// The terminal's send window is 28 columns wide and breaks by characters: every message
// breaks there between two words.
TEST(EngineMessages, BreakBetweenWordsInTheSendWindow) {
  for (std::string m : {board::kNoS51Message, board::kNo8048EngineMessage,
                        board::kS51FailedMessage, board::kNo8048UartMessage}) {
    for (std::size_t edge = 28; edge < m.size(); edge += 28) {
      EXPECT_EQ(m[edge - 1], ' ') << m << " at " << edge;
      EXPECT_NE(m[edge], ' ') << m << " at " << edge;
    }
  }
}

TEST(BoardPanel, Cp437MessagesBecomeUtf8) {
  EXPECT_EQ(board::Cp437ToUtf8("verf\x81gbar k\x94nnen l\x84uft \x9A\xE1 \xB0"),
            "verf\xC3\xBCgbar k\xC3\xB6nnen l\xC3\xA4uft \xC3\x9C\xC3\x9F ?");
}


// The board's switches: a program that copies an input port to P1 sees a pin a switch pulls
// low, on the chip's terms (the pin reads as latch AND outside level), and the switches keep
// their levels across a new start.
struct CopyRow {
  const char* name;
  bool is8048;
  const char* input;
  std::uint16_t start;
};

class CopiesAnInputToP1 : public ::testing::TestWithParam<CopyRow> {};

TEST_P(CopiesAnInputToP1, SeesAPinDrivenLow) {
  const CopyRow& row = GetParam();
  if (!row.is8048) REQUIRE_S51();
  BoardProgramEngine engine;
  engine.SetProcessor([&] { return std::string(row.is8048 ? "8048" : "8051"); });
  Memory code{};
  if (row.is8048)
    Place(code, row.start, {0x0A, 0x39, 0x04, 0x00});  // EINGABE_P2 AUSGABE_P1, back to 0
  else
    Place(code, row.start, {0xE5, 0xB0, 0xF5, 0x90, 0x80, 0xFA});  // EINGABE_P3 AUSGABE_P1, KURZ_MARKE
  std::string message;
  ASSERT_TRUE(engine.Start(code, row.start, row.is8048, message)) << message;
  ASSERT_TRUE(WaitFor([&] { return engine.Port(1) == 0xFF; }));
  ASSERT_TRUE(engine.SetInput(row.input, 0xFE));
  EXPECT_TRUE(WaitFor([&] { return engine.Port(1) == 0xFE; })) << int(engine.Port(1));
  ASSERT_TRUE(engine.SetInput(row.input, 0x5F));
  EXPECT_TRUE(WaitFor([&] { return engine.Port(1) == 0x5F; })) << int(engine.Port(1));
  // The panel shows the pulled pins as triangles and the level at the input port's pins.
  const std::vector<std::string> lines = board::BoardPanelLines(engine);
  EXPECT_NE(lines[3].find("$5F"), std::string::npos) << lines[3];
  EXPECT_NE(lines[3].find("\xE2\x96\xBC"), std::string::npos) << lines[3];
  // A click on the lamp of bit 0 pulls that pin low; another lets it go high again.
  EXPECT_TRUE(board::ClickBoardPanel(engine, 3, 15));
  EXPECT_EQ(engine.Inputs()[1].Levels, 0x5E);
  EXPECT_TRUE(WaitFor([&] { return engine.Port(1) == 0x5E; })) << int(engine.Port(1));
  EXPECT_TRUE(board::ClickBoardPanel(engine, 3, 15));
  EXPECT_TRUE(WaitFor([&] { return engine.Port(1) == 0x5F; }));
  EXPECT_TRUE(board::ClickBoardPanel(engine, 3, 15));
  EXPECT_FALSE(board::ClickBoardPanel(engine, 3, 2)) << "the port's name is no lamp";
  EXPECT_FALSE(engine.SetInput("P7", 0)) << "no such input";
  // A new start keeps the switches.
  ASSERT_TRUE(engine.Start(code, row.start, row.is8048, message)) << message;
  EXPECT_TRUE(WaitFor([&] { return engine.Port(1) == 0x5E; })) << int(engine.Port(1));
  engine.Stop();
}

INSTANTIATE_TEST_SUITE_P(BothEngines, CopiesAnInputToP1,
                         ::testing::Values(CopyRow{"s51_P3", false, "P3", 0x8100},
                                           CopyRow{"i8048_P2", true, "P2", 0x0000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoardPanel, The8048sTestInputsAndInterruptAreSwitches) {
  board::I8048Engine engine;
  // 0: JT0 4 / JMP 0 / 4: JNI 8 / JMP 4 / 8: MOV A,#1 / OUTL P1,A / JMP 8
  Memory code{};
  Place(code, 0, {0x36, 0x04, 0x04, 0x00, 0x86, 0x08, 0x04, 0x04, 0x23, 0x01, 0x39, 0x04, 0x08});
  std::string message;
  ASSERT_TRUE(engine.Start(code, 0, true, message));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(engine.Port(1), 0xFF) << "T0 is low, the program waits";
  // The line of T0, T1 and INT follows P1, P2 and BUS; its lamps are switches.
  const std::vector<std::string> lines = board::BoardPanelLines(engine);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[5].substr(0, 3), "T0 ");
  EXPECT_TRUE(board::ClickBoardPanel(engine, 5, 3));   // T0 high
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(engine.Port(1), 0xFF) << "INT is high, the program waits";
  EXPECT_TRUE(board::ClickBoardPanel(engine, 5, 14));  // INT low
  EXPECT_TRUE(WaitFor([&] { return engine.Port(1) == 0x01; }));
  EXPECT_EQ(board::BoardPanelLines(engine)[5],
            "T0 \xE2\x97\x8F T1 \xE2\x97\x8B INT \xE2\x97\x8B");
  engine.Stop();
}

}  // namespace
}  // namespace zeph::testing
