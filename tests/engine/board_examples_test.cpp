// The shipped 8051 examples on the simulated board: compiled with BRIX.TAB, downloaded by
// protocols 2, 3 and 4 through the serial port, run by the s51 engine; what they send and what
// they do to P1 and P3 is checked. Then reset during a run and during a transfer, the echo
// example through the terminal screen, and a board without s51.
#include "engine_helpers.h"

#include "compiler/command_table.h"
#include "compiler/compile_run.h"
#include "compiler/compile_state.h"
#include "core/code_image.h"
#include "core/hooks.h"
#include "core/settings.h"
#include "core/state.h"
#include "link/download_protocols.h"
#include "link/serial_link.h"
#include "link/serial_port.h"
#include "platform/files.h"
#include "platform/headless/headless.h"
#include "platform/keys.h"
#include "board/board_engine.h"
#include "board/engine_messages.h"
#include "board/sim_board.h"
#include "platform/serial/uart.h"
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

namespace zeph::testing {
namespace {

namespace key = platform::key;
using board::SimBoard;

// The image of an example as the Compile menu would make it (processor 80535, page 129).
CodeImage CompileExample(const std::string& name, const Settings& settings) {
  CommandTable table;
  EXPECT_TRUE(table.LoadFromFile(ZEPH_DATA_DIR "/BRIX.TAB").Opened);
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

class NullScreen final : public DownloadScreen {
 public:
  void Clear() override {}
  void Write(std::string_view) override {}
};

// A PC on COM2 and the simulated board with its program engine. The PC's side runs on virtual
// time (the loader answers at once); the program runs in s51 in real time.
struct BoardRig {
  explicit BoardRig(board::S51Options options = {}) : engine(std::move(options)) {
    board->AttachEngine(&engine);
    bus.Attach(0x2F8, std::make_unique<board::SimUartPort>(clock, board));
  }
  ~BoardRig() { engine.Stop(); }

  void Download(const std::string& example, int protocol) {
    image = CompileExample(example, settings);
    settings.DownloadProtocol = static_cast<std::int16_t>(protocol);
    protocols.Run(protocol);
  }
  // The bytes the PC's UART received since the last look, until `count` are there or time is
  // up. Read through the port, as the terminal reads them: the status read that ends every
  // write takes what the board has sent by then into the UART, where the board no longer has it.
  std::vector<std::uint8_t> Received(std::size_t count, int ms = DeadlineMs) {
    std::vector<std::uint8_t> got;
    WaitFor([&] {
      while (port.DataWaiting()) got.push_back(port.ReceiveByteQuiet());
      return got.size() >= count;
    }, ms);
    return got;
  }
  // The values port `n` took in this run, oldest first (its power-on 0xFF included).
  std::vector<int> PortValues(int n) const {
    std::vector<int> values;
    for (const auto& c : const_cast<board::BoardProgramEngine&>(engine).S51().PortHistory())
      if (c.Port == n) values.push_back(c.Value);
    return values;
  }

  platform::VirtualClock clock;
  std::shared_ptr<SimBoard> board = std::make_shared<SimBoard>(clock);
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

struct ExampleRow {
  const char* file;
  std::vector<std::uint8_t> input;   // typed once it runs
  std::vector<std::uint8_t> output;  // what it answers
  std::vector<int> p1;               // P1's values from power-on
  bool p1Complete;                   // the program ends: P1 takes no other values
  std::vector<int> p3;
};

std::ostream& operator<<(std::ostream& os, const ExampleRow& r) { return os << r.file; }

const ExampleRow ExampleRows[] = {
    {"AUSGANG.M35", {}, {}, {0xFF, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, true, {0xFF, 0x00}},
    {"ECHO.M35", {0, 41, 0x7F, 255}, {1, 42, 0x80, 0}, {0xFF}, true, {0xFF}},
    {"INTERRUPT.M35", {}, {}, {0xFF, 0xFE, 0xFF, 0xFE, 0xFF}, false, {0xFF}},
    {"LAUFLICHT.M35", {}, {}, {0xFF, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x01},
     false, {0xFF}},
    {"PROZEDUR.M35", {}, {}, {0xFF, 0x55, 0xAA, 0x0F, 0xF0}, true, {0xFF}},
    {"ZAEHLER.M35", {}, {}, {0xFF, 0, 1, 2, 3, 4, 5}, false, {0xFF}},
};

class Examples : public ::testing::TestWithParam<std::tuple<ExampleRow, int>> {};

TEST_P(Examples, RunAfterDownload) {
  REQUIRE_S51();
  const auto& [row, protocol] = GetParam();
  BoardRig rig;
  rig.Download(row.file, protocol);
  ASSERT_EQ(rig.board->CurrentMode(), SimBoard::Mode::Running);
  ASSERT_TRUE(rig.engine.Running()) << rig.board->EngineMessage();
  EXPECT_EQ(rig.board->EngineMessage(), "");
  // Whatever the loader still had to say is gone once the program runs.
  std::vector<std::uint8_t> early = rig.Received(0, 0);
  EXPECT_TRUE(early.empty()) << "stray bytes before the program: " << early.size();
  for (std::uint8_t b : row.input) rig.port.SendByte(b);
  EXPECT_EQ(rig.Received(row.output.size()), row.output);

  ASSERT_TRUE(WaitFor([&] { return rig.PortValues(1).size() >= row.p1.size(); }))
      << ::testing::PrintToString(rig.PortValues(1));
  if (row.p1Complete) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<int> p1 = rig.PortValues(1);
  if (!row.p1Complete) p1.resize(row.p1.size());
  EXPECT_EQ(p1, row.p1);
  EXPECT_TRUE(WaitFor([&] { return rig.PortValues(3) == row.p3; }))
      << ::testing::PrintToString(rig.PortValues(3));
  EXPECT_EQ(rig.Received(1, 100), std::vector<std::uint8_t>{}) << "nothing unasked";
}

INSTANTIATE_TEST_SUITE_P(
    ShippedExamples, Examples,
    ::testing::Combine(::testing::ValuesIn(ExampleRows), ::testing::Values(2, 3, 4)),
    [](const auto& info) {
      std::string name = std::get<0>(info.param).file;
      name = name.substr(0, name.find('.'));
      return name + "_protocol" + std::to_string(std::get<1>(info.param));
    });

TEST(BoardReset, DuringARunReturnsToTheLoader) {
  REQUIRE_S51();
  BoardRig rig;
  rig.Download("LAUFLICHT.M35", 2);
  ASSERT_TRUE(WaitFor([&] { return rig.engine.Port(1) == 0x04; }));
  const int pid = rig.engine.S51().ChildPid();
  rig.port.PulseReset();
  EXPECT_EQ(rig.board->CurrentMode(), SimBoard::Mode::Loader);
  EXPECT_FALSE(rig.engine.Running());
  EXPECT_FALSE(ProcessAlive(pid));
  EXPECT_EQ(rig.engine.Port(1), 0xFF);
  // The loader answers again: the next download runs.
  rig.Download("ECHO.M35", 3);
  ASSERT_TRUE(rig.engine.Running());
  rig.port.SendByte(64);
  EXPECT_EQ(rig.Received(1), std::vector<std::uint8_t>{65});
}

TEST(BoardReset, InTheMiddleOfATransferStartsOver) {
  REQUIRE_S51();
  BoardRig rig;
  rig.image = CompileExample("ECHO.M35", rig.settings);
  // Protocol 2 cut off after a few data bytes. The PC takes the loader's answer to each of
  // them, so that nothing of this transfer waits in its UART for the next one.
  rig.port.SetControlLines(platform::uart::Rts);
  rig.port.SetControlLines(0);
  for (std::uint8_t b : {0x60, 0x01, 0x00}) rig.port.SendByte(b);
  std::uint8_t request;
  rig.port.ReceiveByte(request);
  for (int i = 0; i < 5; ++i) {
    rig.port.SendByte(0x01);
    rig.port.SendByte(rig.image.Bytes[static_cast<std::size_t>(i)]);
    rig.port.ReceiveByte(request);
    EXPECT_EQ(request, i + 1) << "the next address's low byte";
  }
  ASSERT_EQ(rig.Received(0, 0), std::vector<std::uint8_t>{});
  rig.port.PulseReset();
  EXPECT_EQ(rig.board->CurrentMode(), SimBoard::Mode::Loader);
  rig.Download("ECHO.M35", 4);
  ASSERT_TRUE(rig.engine.Running());
  rig.port.SendByte(1);
  EXPECT_EQ(rig.Received(1), std::vector<std::uint8_t>{2});
}

TEST(BoardReset, AgainAndAgainLeavesOneSimulatorAtMost) {
  REQUIRE_S51();
  BoardRig rig;
  std::vector<int> pids;
  for (int i = 0; i < 5; ++i) {
    rig.Download(i % 2 ? "ECHO.M35" : "ZAEHLER.M35", 2 + i % 3);
    ASSERT_TRUE(rig.engine.Running()) << i;
    pids.push_back(rig.engine.S51().ChildPid());
    for (std::size_t k = 0; k + 1 < pids.size(); ++k) EXPECT_FALSE(ProcessAlive(pids[k]));
  }
  rig.port.PulseReset();
  EXPECT_FALSE(ProcessAlive(pids.back()));
}

// An answer the board has ready as soon as the byte is in: the status read that ends the PC's
// write takes it into the PC's UART at once, and it is received from there. s51 on a busy
// machine answers that quickly now and then; these answer so every time.
struct ImmediateAnswerRow {
  const char* name;
  const char* program;  // downloaded first, to a board without a program engine; or none
  std::vector<std::uint8_t> sent;
  std::vector<std::uint8_t> answer;
};

std::ostream& operator<<(std::ostream& os, const ImmediateAnswerRow& r) { return os << r.name; }

class ImmediateAnswer : public ::testing::TestWithParam<ImmediateAnswerRow> {};

TEST_P(ImmediateAnswer, IsReceived) {
  const ImmediateAnswerRow& row = GetParam();
  BoardRig rig;
  // A board without an engine answers each byte to a program with the next value at once.
  rig.board->AttachEngine(nullptr);
  if (row.program) {
    rig.Download(row.program, 3);
    ASSERT_EQ(rig.board->CurrentMode(), SimBoard::Mode::Running);
    ASSERT_EQ(rig.Received(0, 0), std::vector<std::uint8_t>{});
  }
  ASSERT_TRUE(rig.port.SendBytes(row.sent.data(), row.sent.size()));
  EXPECT_EQ(rig.Received(row.answer.size(), 1000), row.answer);
}

INSTANTIATE_TEST_SUITE_P(
    BoardLine, ImmediateAnswer,
    ::testing::Values(
        // Load at 0100H: the loader answers with the address's low byte.
        ImmediateAnswerRow{"LoaderAnswer", nullptr, {0x60, 0x01, 0x00}, {0x00}},
        ImmediateAnswerRow{"ProgramAnswer", "ECHO.M35", {64}, {65}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardWithoutS51, AcceptsTheDownloadAndSaysWhy) {
  board::S51Options options;
  options.Program = "/nonexistent/s51";
  BoardRig rig(options);
  rig.Download("ECHO.M35", 2);
  EXPECT_EQ(rig.board->CurrentMode(), SimBoard::Mode::Running);
  EXPECT_FALSE(rig.engine.Running());
  EXPECT_EQ(rig.board->EngineMessage(), board::kNoS51Message);
  // The code is in the board's memory all the same.
  const auto page = static_cast<std::size_t>(rig.settings.StartPage) * 256;
  for (int i = 0; i < rig.image.CodeLength; ++i)
    EXPECT_EQ(rig.board->Memory()[page + static_cast<std::size_t>(i)],
              rig.image.Bytes[static_cast<std::size_t>(i)]);
  rig.port.SendByte(1);
  EXPECT_EQ(rig.Received(1, 200), std::vector<std::uint8_t>{});
}

TEST(Board8048, RunsTheCodeInTheEightyFortyEightEngine) {
  board::SimBoardSettings boardSettings;
  boardSettings.Is8048 = true;
  BoardRig rig;
  rig.board->Settings() = boardSettings;
  rig.Download("ECHO.M35", 3);
  EXPECT_EQ(rig.board->CurrentMode(), SimBoard::Mode::Running);
  EXPECT_TRUE(rig.engine.Running());
  EXPECT_TRUE(rig.engine.I8048().Running());
  EXPECT_EQ(rig.engine.S51().ChildPid(), 0);
  EXPECT_EQ(rig.board->EngineMessage(), "");
  EXPECT_EQ(rig.board->EngineNote(), board::kNo8048UartMessage);
}

// The terminal screen on the echo example: typed numbers go out, the answers appear in the
// receive window.
class EchoTerminal : public ::testing::Test {
 protected:
  explicit EchoTerminal(board::S51Options options = {}) : engine(std::move(options)) {
    board->AttachEngine(&engine);
    bus.Attach(0x2F8, std::make_unique<board::SimUartPort>(machine.clock, board));
    state.SourceFileName = "ECHO.M35";
  }
  ~EchoTerminal() override { engine.Stop(); }
  std::string ReceiveRow(int r) const {
    std::string s = ui.screen.RowText(r).substr(35, 44);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
  // s51 answers in real time while the terminal polls on virtual time: after a line, the
  // script gives the terminal polls and up to `ms` of real time, until the receive window
  // shows `text`.
  void Breathe(const std::string& text, int ms = 3000) {
    for (int i = 0; i < ms; ++i) {
      machine.keys.Then([this, text] {
        if (ReceiveRow(5) != text) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
      machine.keys.Idle(1);
    }
  }

  platform::HeadlessPlatform machine;
  std::shared_ptr<SimBoard> board = std::make_shared<SimBoard>(machine.clock);
  board::BoardProgramEngine engine;
  platform::PortUartBus bus;
  platform::Platform os{machine.display, machine.keys, machine.mouse, machine.clock, bus,
                        machine.process, {}};
  Ui ui{os};
  Settings settings;
  ProgramState state;
  CodeImage image;
  Hooks hooks;
  SerialLink link{ui, settings, state, image, hooks};
};

TEST_F(EchoTerminal, AnswersTypedBytes) {
  REQUIRE_S51();
  image = CompileExample("ECHO.M35", settings);
  link.DownloadCode();
  ASSERT_TRUE(engine.Running()) << board->EngineMessage();
  board->ClearEvents();
  std::string shown;
  machine.keys.Type("65\r");
  Breathe("66");
  machine.keys.Type("255\r");
  Breathe("66 0");
  machine.keys.Type("9\r");
  Breathe("66 0 10");
  machine.keys.Then([&] { shown = ReceiveRow(5); }).Key(key::Esc);
  link.RunTerminal();
  EXPECT_EQ(shown, "66 0 10");
  EXPECT_EQ(board->ReceivedBytes(), (std::vector<std::uint8_t>{65, 255, 9}));
}

}  // namespace
}  // namespace zeph::testing

namespace zeph::testing {
namespace {

// No s51: the download goes through, and the terminal says why nothing answers.
class TerminalWithoutS51 : public EchoTerminal {
 protected:
  TerminalWithoutS51() : EchoTerminal(Missing()) {}
  static board::S51Options Missing() {
    board::S51Options o;
    o.Program = "/nonexistent/s51";
    return o;
  }
  std::string SendRow(int r) const {
    std::string s = ui.screen.RowText(r).substr(1, 28);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
};

TEST_F(TerminalWithoutS51, SaysProgramsCannotRun) {
  image = CompileExample("ECHO.M35", settings);
  link.DownloadCode();
  EXPECT_EQ(board->CurrentMode(), SimBoard::Mode::Running);
  std::string said;
  machine.keys.Then([&] {
    for (int r = 6; r <= 8; ++r) said += SendRow(r) + "|";
  }).Key(key::Esc);
  link.RunTerminal();
  EXPECT_EQ(said, "Ohne den Simulator s51 kann|kein Programm laufen (Paket|sdcc-ucsim).|");
  EXPECT_EQ(SendRow(5), "");  // the window is closed again: the screen below shows
}

}  // namespace
}  // namespace zeph::testing
