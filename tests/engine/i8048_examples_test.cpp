// The shipped 8048 examples, compiled with BRIX48.TAB for start page 0: run on the processor
// alone, their port changes are compared with cycle counts worked out by hand from the code
// they compile to; then downloaded by protocol 2 to the simulated board and run there by the
// 8048 engine in real time, with the panel, the terminal's note and reset.
#include "engine_helpers.h"

#include "compiler/command_table.h"
#include "compiler/compile_run.h"
#include "compiler/compile_state.h"
#include "core/code_image.h"
#include "core/settings.h"
#include "core/state.h"
#include "link/download_protocols.h"
#include "link/serial_port.h"
#include "platform/files.h"
#include "platform/headless/headless.h"
#include "board/board_engine.h"
#include "board/board_panel.h"
#include "board/engine_messages.h"
#include "board/i8048_cpu.h"
#include "board/i8048_engine.h"
#include "board/sim_board.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zeph::testing {
namespace {

using board::I8048Cpu;

Settings Settings8048() {
  Settings s;
  s.Processor = "8048";
  s.ProcessorCode = "M48";
  s.Is8048 = true;
  s.StartPage = 0;
  s.TableFile = "BRIX48.TAB";
  return s;
}

CodeImage Compile48(const std::string& name, const Settings& settings) {
  CommandTable table;
  EXPECT_TRUE(table.LoadFromFile(ZEPH_DATA_DIR "/BRIX48.TAB").Opened);
  std::string source;
  EXPECT_TRUE(platform::ReadWholeFile(ZEPH_DATA_DIR "/examples/" + name, source)) << name;
  auto state = std::make_unique<CompileState>();
  CodeImage image;
  std::int16_t error = 0;
  CompileContext context{settings, table, *state, image, error};
  CompileSink quiet;
  ResetCompile(context);
  TranslateSource(context, source, quiet);
  RebuildImage(context);
  EXPECT_EQ(error, 0) << name;
  return image;
}

struct Change {
  std::string port;
  int value;
  std::uint64_t cycles;
  bool operator==(const Change&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Change& c) {
  return os << c.port << "=" << std::hex << c.value << std::dec << "@" << c.cycles;
}

// Runs an example on the processor alone for `cycles` machine cycles and lists the changes of
// P1, P2 and BUS with the cycle count after the instruction that made them.
struct Rig {
  explicit Rig(const std::string& example) {
    CodeImage image = Compile48(example, Settings8048());
    for (int i = 0; i < image.CodeLength && i < static_cast<int>(I8048Cpu::RomSize); ++i)
      cpu.Rom()[static_cast<std::size_t>(i)] = image.Bytes[static_cast<std::size_t>(i)];
  }
  void Run(std::uint64_t until) {
    auto& s = cpu.State();
    while (s.Cycles < until) {
      cpu.Step();
      if (s.P1 != p1) changes.push_back({"P1", p1 = s.P1, s.Cycles});
      if (s.P2 != p2) changes.push_back({"P2", p2 = s.P2, s.Cycles});
      if (s.Bus != bus) changes.push_back({"BUS", bus = s.Bus, s.Cycles});
    }
  }
  std::vector<int> Values(const std::string& port) const {
    std::vector<int> v;
    for (const auto& c : changes)
      if (c.port == port) v.push_back(c.value);
    return v;
  }
  I8048Cpu cpu;
  std::uint8_t p1 = 0xFF, p2 = 0xFF, bus = 0xFF;
  std::vector<Change> changes;
};

// WARTE n takes 2 + 2 + n x 514 cycles (MOV R7, MOV R6, then per pass 256 x DJNZ R6 and one
// DJNZ R7).
constexpr std::uint64_t Warte(std::uint64_t n) { return 4 + n * 514; }

TEST(I8048Examples, RunningLightStepsEvery80Times514Plus11Cycles) {
  Rig rig("LAUF48.M48");
  // JMP 50h, MOV A,#1, JMP 56h (the loop's opening), OUTL P1,A.
  const std::uint64_t first = 2 + 2 + 2 + 2;
  // OUTL P1 (2), WARTE 80, RL A (1), JMP to the opening (2), its JMP on (2).
  const std::uint64_t step = 2 + Warte(80) + 1 + 2 + 2;
  EXPECT_EQ(step, 80u * 514 + 11);
  EXPECT_NEAR(step * 15 / 6e6, 0.1028, 0.0001);
  rig.Run(first + 8 * step + 1);
  std::vector<Change> expected;
  for (int i = 0; i < 9; ++i)
    expected.push_back({"P1", 1 << (i % 8), first + static_cast<std::uint64_t>(i) * step});
  EXPECT_EQ(rig.changes, expected);
}

TEST(I8048Examples, CounterCountsOnP1UntilT0ThenShowsItOnBus) {
  Rig rig("ZAEHL48.M48");
  // JMP 50h, MOV R5,#0, JMP 56h, MOV A,R5, OUTL P1,A.
  const std::uint64_t first = 2 + 2 + 2 + 1 + 2;
  // OUTL P1, WARTE 40, INC R5, JNT0 (jumps on to the loop's end), JMP back, JMP on, MOV A,R5.
  const std::uint64_t step = 2 + Warte(40) + 1 + 2 + 2 + 2 + 1;
  rig.Run(first + 5 * step);
  std::vector<Change> expected;
  for (int i = 0; i < 6; ++i)
    expected.push_back({"P1", i, first + static_cast<std::uint64_t>(i) * step});
  // P1 starts at FF; the first OUTL writes 00, a change.
  EXPECT_EQ(rig.changes, expected);
  // T0 goes high: the loop ends after this pass and BUS shows the count.
  rig.cpu.SetT0(true);
  rig.Run(rig.cpu.State().Cycles + 2 * step);
  ASSERT_FALSE(rig.Values("BUS").empty());
  EXPECT_EQ(rig.Values("BUS").back(), rig.Values("P1").back() + 1);
  const std::size_t count = rig.changes.size();
  rig.Run(rig.cpu.State().Cycles + 10 * step);
  EXPECT_EQ(rig.changes.size(), count) << "ENDE holds the program";
}

TEST(I8048Examples, ProcedureShowsItsParameterAndTheConditionalCalls) {
  Rig rig("PROZ48.M48");
  rig.Run(20 * Warte(10));
  // ZEIGE 55H, ZEIGE AAH, AUFRUF ZEIGE (A still AAH: no change), LOESCHE / WENN_NULL ZEIGE
  // shows 00, WENN_T1 ZEIGE does nothing while T1 is low.
  EXPECT_EQ(rig.Values("P1"), (std::vector<int>{0x55, 0xAA, 0x00}));
  // Each ZEIGE: OUTL P1 at the routine's start, WARTE 10, RET; the call with MOV A,#.
  ASSERT_EQ(rig.changes.size(), 3u);
  const std::uint64_t call = 2 + 2 + 2 + Warte(10) + 2;  // MOV A / CALL / OUTL / WARTE / RET
  EXPECT_EQ(rig.changes[1].cycles - rig.changes[0].cycles, call);
  EXPECT_EQ(rig.changes[0].cycles, 2u + 2 + 2 + 2);  // JMP to the main program first
}

TEST(I8048Examples, TimerInterruptCountsP1AtEveryOverflow) {
  Rig rig("INT48.M48");
  rig.Run(6 * 256 * 32 + 200);
  const std::vector<int> p1 = rig.Values("P1");
  EXPECT_EQ(p1, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  for (std::size_t i = 1; i < rig.changes.size(); ++i)
    EXPECT_NEAR(static_cast<double>(rig.changes[i].cycles - rig.changes[i - 1].cycles), 256 * 32, 2)
        << "one timer overflow every 256 counts of 32 cycles";
}

TEST(I8048Examples, LoopAcrossAPageEndsWhenT1GoesHigh) {
  Rig rig("SEITE48.M48");
  rig.Run(3000);
  const std::vector<int> p1 = rig.Values("P1");
  ASSERT_GE(p1.size(), 3u);
  for (std::size_t i = 0; i < p1.size(); ++i) EXPECT_EQ(p1[i], static_cast<int>(i + 1));
  const std::vector<int> p2 = rig.Values("P2");
  ASSERT_GE(p2.size(), 2u);
  EXPECT_EQ(p2[0], 1) << "P2 follows on the loop's second page";
  EXPECT_TRUE(rig.Values("BUS").empty());
  rig.cpu.SetT1(true);
  rig.Run(rig.cpu.State().Cycles + 1000);
  ASSERT_EQ(rig.Values("BUS").size(), 1u);
  EXPECT_EQ(rig.Values("BUS")[0], rig.Values("P1").back());
}

// ---- on the simulated board ------------------------------------------------------------------

class NullScreen final : public DownloadScreen {
 public:
  void Clear() override {}
  void Write(std::string_view) override {}
};

struct Board48 {
  Board48() {
    board->Settings().Is8048 = true;
    board->AttachEngine(&engine);
    bus.Attach(0x2F8, std::make_unique<board::SimUartPort>(clock, board));
    settings = Settings8048();
  }
  ~Board48() { engine.Stop(); }
  void Download(const std::string& example) {
    image = Compile48(example, settings);
    settings.DownloadProtocol = 2;
    protocols.Run(2);
  }

  platform::VirtualClock clock;
  std::shared_ptr<board::SimBoard> board = std::make_shared<board::SimBoard>(clock);
  board::BoardProgramEngine engine;
  platform::PortUartBus bus;
  Settings settings;
  ProgramState state;
  CodeImage image;
  SerialPort port{bus, clock, settings, state};
  NullScreen screen;
  platform::FakeProcessRunner process;
  DownloadProtocols protocols{port, settings, state, image, screen, process};
};

TEST(Board8048, RunsTheRunningLightAtItsPaceAndResetReturnsToTheLoader) {
  Board48 rig;
  rig.Download("LAUF48.M48");
  EXPECT_EQ(rig.board->CurrentMode(), board::SimBoard::Mode::Running);
  ASSERT_TRUE(rig.engine.Running()) << rig.board->EngineMessage();
  EXPECT_EQ(rig.board->EngineMessage(), "");
  board::I8048Engine& e = rig.engine.I8048();
  ASSERT_TRUE(WaitFor([&] { return e.PortHistory().size() >= 3; }, 5000));
  const auto history = e.PortHistory();
  EXPECT_EQ(history[0].Value, 0x01);
  EXPECT_EQ(history[1].Value, 0x02);
  EXPECT_EQ(history[2].Value, 0x04);
  EXPECT_EQ(history[2].Cycles - history[1].Cycles, 80u * 514 + 11);
  // The panel shows the 8048's ports.
  const std::vector<std::string> lines = board::BoardPanelLines(rig.engine);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[2].substr(0, 4), "P1  ");
  EXPECT_EQ(lines[3].substr(0, 4), "P2  ");
  EXPECT_EQ(lines[4].substr(0, 4), "BUS ");
  // No UART: the terminal is told so, and nothing comes back.
  EXPECT_EQ(rig.bus.Problem(0x2F8), board::kNo8048UartMessage);
  rig.port.SendByte(7);
  // Asked through the PC's UART, which the write's last status read has already filled.
  EXPECT_FALSE(rig.port.DataWaiting());
  // Reset: the program stops, the loader is back, and the panel keeps the 8048's ports.
  rig.board->SetLines(2);
  rig.board->SetLines(0);
  EXPECT_EQ(rig.board->CurrentMode(), board::SimBoard::Mode::Loader);
  EXPECT_FALSE(rig.engine.Running());
  EXPECT_EQ(rig.bus.Problem(0x2F8), "");
  EXPECT_EQ(rig.engine.Ports()[2].Name, std::string("BUS"));
  // And a new download runs again.
  rig.Download("ZAEHL48.M48");
  ASSERT_TRUE(rig.engine.Running());
  ASSERT_TRUE(WaitFor([&] { return e.PortHistory().size() >= 2; }, 5000));
  EXPECT_EQ(e.PortHistory()[0].Value, 0x00);
  EXPECT_EQ(e.PortHistory()[1].Value, 0x01);
}

// Every shipped 8048 example, downloaded by protocol 2 to the board and run there in real
// time: the first changes of each port are what its comment says (the timing is checked on
// the processor alone above). SEITE48 and ZAEHL48 end their loops on T1 and T0, which the
// board's switches leave low.
struct BoardExampleRow {
  const char* file;
  std::vector<int> p1, p2, bus;  // the first values each port takes
};

std::ostream& operator<<(std::ostream& os, const BoardExampleRow& r) { return os << r.file; }

const BoardExampleRow BoardExampleRows[] = {
    {"LAUF48.M48", {0x01, 0x02, 0x04}, {}, {}},
    {"ZAEHL48.M48", {0x00, 0x01, 0x02, 0x03}, {}, {}},
    {"PROZ48.M48", {0x55, 0xAA, 0x00}, {}, {}},
    {"INT48.M48", {0x01, 0x02, 0x03, 0x04}, {}, {}},
    {"SEITE48.M48", {0x01, 0x02, 0x03}, {0x01, 0x02}, {}},
};

class ShippedExamplesOnTheBoard : public ::testing::TestWithParam<BoardExampleRow> {};

TEST_P(ShippedExamplesOnTheBoard, RunAfterProtocol2) {
  const BoardExampleRow& row = GetParam();
  Board48 rig;
  rig.Download(row.file);
  ASSERT_EQ(rig.board->CurrentMode(), board::SimBoard::Mode::Running);
  ASSERT_TRUE(rig.engine.Running()) << rig.board->EngineMessage();
  board::I8048Engine& e = rig.engine.I8048();
  auto values = [&](const char* port) {
    std::vector<int> v;
    for (const auto& c : e.PortHistory())
      if (c.Port == port) v.push_back(c.Value);
    return v;
  };
  auto first = [&](const char* port, std::size_t n) {
    std::vector<int> v = values(port);
    v.resize(std::min(v.size(), n));
    return v;
  };
  EXPECT_TRUE(WaitFor([&] {
    return values("P1").size() >= row.p1.size() && values("P2").size() >= row.p2.size();
  }, 5000));
  EXPECT_EQ(first("P1", row.p1.size()), row.p1);
  EXPECT_EQ(first("P2", row.p2.size()), row.p2);
  EXPECT_EQ(values("BUS"), row.bus) << "BUS stays until the loop ends";
  // Reset brings the loader back.
  rig.board->SetLines(2);
  rig.board->SetLines(0);
  EXPECT_EQ(rig.board->CurrentMode(), board::SimBoard::Mode::Loader);
  EXPECT_FALSE(rig.engine.Running());
}

INSTANTIATE_TEST_SUITE_P(Protocol2, ShippedExamplesOnTheBoard, ::testing::ValuesIn(BoardExampleRows),
                         [](const auto& info) {
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

// Programs that loop on the spot, run into empty memory, or flood a port: nothing hangs, reset
// works, and what the engine keeps stays bounded.
TEST(Board8048, BadProgramsNeitherHangNorGrow) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> code;
  };
  const Row rows[] = {
      {"LoopsOnTheSpot", {0x04, 0x00}},
      {"RunsIntoEmptyMemory", {0x04, 0x80}},
      // 0: INC A / OUTL P1,A / OUTL BUS,A / JMP 0
      {"FloodsThePorts", {0x17, 0x39, 0x02, 0x04, 0x00}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    board::I8048Options options;
    options.HistoryLimit = 64;
    board::I8048Engine engine(options);
    Memory memory{};
    for (std::size_t i = 0; i < row.code.size(); ++i) memory[i] = row.code[i];
    std::string message;
    ASSERT_TRUE(engine.Start(memory, 0, true, message));
    ASSERT_TRUE(WaitFor([&] { return engine.Cycles() > 20000; }, 5000));
    EXPECT_LE(engine.PortHistory().size(), 64u);
    engine.Stop();
    EXPECT_FALSE(engine.Running());
    EXPECT_EQ(engine.Port(1), 0xFF);
  }
}

}  // namespace
}  // namespace zeph::testing
