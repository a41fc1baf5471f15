// zeph-board's board on a pty, reached the way zeph reaches a serial device: the tty backend.
// A download by protocol 3 runs the echo example; Reset (a flush of the line, for want of
// RTS) stops it and brings back the loader; the panel lines follow the program.
#include "engine_helpers.h"

#include "compiler/command_table.h"
#include "compiler/compile_run.h"
#include "compiler/compile_state.h"
#include "core/code_image.h"
#include "core/settings.h"
#include "core/state.h"
#include "link/download_protocols.h"
#include "link/serial_port.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/headless/headless.h"
#include "board/board_engine.h"
#include "platform/serial/tty_uart.h"
#include "platform/serial/uart.h"
#include "tools/zeph-board/pty_board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace zeph::testing {
namespace {

CodeImage CompileExample(const Settings& settings, const char* tableFile, const char* example) {
  CommandTable table;
  table.LoadFromFile(std::string(ZEPH_DATA_DIR "/") + tableFile);
  std::string source;
  platform::ReadWholeFile(std::string(ZEPH_DATA_DIR "/examples/") + example, source);
  auto state = std::make_unique<CompileState>();
  CodeImage image;
  std::int16_t error = 0;
  CompileContext context{settings, table, *state, image, error};
  CompileSink quiet;
  ResetCompile(context);
  TranslateSource(context, source, quiet);
  RebuildImage(context);
  EXPECT_EQ(error, 0);
  return image;
}

CodeImage CompileEcho(const Settings& settings) {
  return CompileExample(settings, "BRIX.TAB", "ECHO.M35");
}

class NullScreen final : public DownloadScreen {
 public:
  void Clear() override {}
  void Write(std::string_view) override {}
};

// The board process's loop on its own thread; the PC side on this one.
class PtyBoardRig : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_S51();
    ASSERT_TRUE(pty.Open()) << pty.Problem();
    server = std::thread([this] {
      while (!quit) pty.Serve(5);
      pty.Engine().Stop();
    });
    bus.Attach(0x2F8, std::make_unique<platform::TtyUartPort>(clock, pty.Path()));
    port.InitPort();
  }
  void TearDown() override {
    quit = true;
    if (server.joinable()) server.join();
  }
  // Reads what the board sends for up to `ms`.
  std::vector<std::uint8_t> Answers(std::size_t count, int ms = DeadlineMs) {
    std::vector<std::uint8_t> got;
    WaitFor([&] {
      while (bus.In(0x2F8 + platform::uart::LineStatus) & platform::uart::DataReady)
        got.push_back(bus.In(0x2F8 + platform::uart::Data));
      return got.size() >= count;
    }, ms);
    return got;
  }
  void Download(int protocol) {
    image = CompileEcho(settings);
    protocols.Run(protocol);
  }

  platform::RealClock clock;
  tools::PtyBoard pty{clock, {}, {}};
  std::atomic<bool> quit{false};
  std::thread server;
  platform::PortUartBus bus;
  Settings settings;
  ProgramState state;
  CodeImage image;
  SerialPort port{bus, clock, settings, state};
  NullScreen screen;
  platform::FakeProcessRunner process;
  DownloadProtocols protocols{port, settings, state, image, screen, process};
};

TEST_F(PtyBoardRig, EchoExampleByProtocol3ThenResetBringsTheLoaderBack) {
  Download(3);
  EXPECT_EQ(state.ErrorCode, NoError);
  port.SendByte(41);
  EXPECT_EQ(Answers(1), std::vector<std::uint8_t>{42});
  port.SendByte(255);
  EXPECT_EQ(Answers(1), std::vector<std::uint8_t>{0});

  port.PulseReset();
  // The loader takes stray bytes silently; the program no longer answers.
  port.SendByte(7);
  EXPECT_EQ(Answers(1, 300), std::vector<std::uint8_t>{});
  Download(2);
  port.SendByte(7);
  EXPECT_EQ(Answers(1), std::vector<std::uint8_t>{8});
  quit = true;
  server.join();
  EXPECT_GE(pty.Resets(), 3);  // the port's opening and each download's reset
}

TEST_F(PtyBoardRig, StatusLinesShowTheRunningProgram) {
  quit = true;
  server.join();
  std::vector<std::string> idle = tools::BoardStatusLines(pty.Board(), pty.Engine());
  // The 80535's four ports, then the board's mode.
  ASSERT_GE(idle.size(), 7u);
  EXPECT_EQ(idle[0], "Board: Lader");
  EXPECT_EQ(idle[6], "Lader wartet");
}

// The zeph-board program itself: the pty's path on its first line, the board behind it, and
// after SIGTERM neither the program nor its s51 left.
TEST(ZephBoardProgram, ServesThePtyAndEndsWithItsSimulator) {
  REQUIRE_S51();
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(ZEPH_BOARD, ZEPH_BOARD, "--no-panel", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string path;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') path.push_back(c);
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;

  platform::RealClock clock;
  int s51 = 0;
  {
    platform::PortUartBus bus;
    bus.Attach(0x2F8, std::make_unique<platform::TtyUartPort>(clock, path));
    Settings settings;
    ProgramState state;
    CodeImage image = CompileEcho(settings);
    SerialPort port{bus, clock, settings, state};
    port.InitPort();
    NullScreen screen;
    platform::FakeProcessRunner process;
    DownloadProtocols protocols{port, settings, state, image, screen, process};
    protocols.Run(4);
    port.SendByte(99);
    std::uint8_t answer = 0;
    WaitFor([&] {
      if (!(bus.In(0x2F8 + platform::uart::LineStatus) & platform::uart::DataReady)) return false;
      answer = bus.In(0x2F8 + platform::uart::Data);
      return true;
    });
    EXPECT_EQ(answer, 100);
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
    children >> s51;
  }
  EXPECT_TRUE(ProcessAlive(s51)) << "no s51 under zeph-board";
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(s51); }, 3000));
  ::close(out[0]);
}

// --an N=VALUE sets an analog input of the 80535; anything else is refused before a pty opens,
// with the reason and the usage on standard error.
struct AnalogOptionRow {
  const char* name;
  std::vector<const char*> args;
  const char* reason;
};

class ZephBoardAnalogOption : public ::testing::TestWithParam<AnalogOptionRow> {};

TEST_P(ZephBoardAnalogOption, RefusesWhatIsNoAnalogInput) {
  const AnalogOptionRow& row = GetParam();
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    ::close(err[1]);
    std::vector<char*> argv = {const_cast<char*>(ZEPH_BOARD), const_cast<char*>("--no-panel")};
    for (const char* a : row.args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    ::execv(ZEPH_BOARD, argv.data());
    ::_exit(127);
  }
  ::close(err[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_NE(text.find(row.reason), std::string::npos) << text;
  EXPECT_NE(text.find("--an N=WERT"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Refused, ZephBoardAnalogOption,
    ::testing::Values(
        AnalogOptionRow{"ChannelEight", {"--an", "8=10"}, "Analogeingang 8=10"},
        AnalogOptionRow{"ValueAbove255", {"--an", "3=256"}, "Analogeingang 3=256"},
        AnalogOptionRow{"NoValue", {"--an", "3="}, "Analogeingang 3="},
        AnalogOptionRow{"Negative", {"--an", "3=-1"}, "Analogeingang 3=-1"},
        AnalogOptionRow{"NoChannel", {"--an", "=5"}, "Analogeingang =5"},
        AnalogOptionRow{"Missing", {"--an"}, "Option --an ohne Wert"},
        AnalogOptionRow{"The8051HasNone", {"--8051", "--an", "1=5"}, "nur der 80535"},
        AnalogOptionRow{"The8048HasNone", {"--8048", "--an", "1=5"}, "nur der 80535"}),
    [](const ::testing::TestParamInfo<AnalogOptionRow>& info) { return std::string(info.param.name); });

TEST(BoardEnginesOfTheBus, OnePerSimulatedPortAndThePanelOfTheFirst) {
  platform::VirtualClock clock;
  board::SimBoard com3(clock), com2(clock);
  board::BoardEngines engines;
  EXPECT_EQ(engines.First(), nullptr);
  EXPECT_TRUE(engines.PanelLines().empty());
  engines.Attach(3, com3);
  engines.Attach(2, com2);
  ASSERT_NE(engines.First(), nullptr);
  // The state, the bit numbers, and P1, P3, P4, P5 of the 80535 the board is taken to carry.
  EXPECT_EQ(engines.PanelLines().size(), 6u);
  EXPECT_EQ(engines.PanelLines()[0], "Board: Lader");
}


// zeph-board --trace FILE: one line per change of an output port, for both engines, with the
// machine cycles counted at the crystal --xtal gives (the 8048) or at the 8051's 11.0592 MHz.
struct TraceRow {
  const char* name;
  std::vector<const char*> args;
  const char* table;
  const char* example;
  const char* processor;
  double cyclesPerSecond;
};

class ZephBoardTrace : public ::testing::TestWithParam<TraceRow> {};

TEST_P(ZephBoardTrace, AppendsOneLinePerPortChange) {
  const TraceRow& row = GetParam();
  if (std::string(row.processor) != "8048") REQUIRE_S51();
  std::string dirTemplate = ::testing::TempDir() + "zeph-trace-XXXXXX";
  ASSERT_NE(::mkdtemp(dirTemplate.data()), nullptr);
  const std::string dir = dirTemplate;
  const std::string trace = dir + "/ports.trace";
  {
    std::ofstream(trace) << "earlier line\n";  // appended to, not replaced
  }
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  std::vector<std::string> args = {ZEPH_BOARD, "--no-panel", "--trace", trace};
  for (const char* a : row.args) args.push_back(a);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(ZEPH_BOARD, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string path;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') path.push_back(c);
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;

  std::vector<std::string> lines;
  {
    platform::RealClock clock;
    platform::PortUartBus bus;
    bus.Attach(0x2F8, std::make_unique<platform::TtyUartPort>(clock, path));
    Settings settings;
    settings.Processor = row.processor;
    if (settings.Processor == "8048") {
      settings.ProcessorCode = "M48";
      settings.Is8048 = true;
      settings.StartPage = 0;
    }
    ProgramState state;
    CodeImage image = CompileExample(settings, row.table, row.example);
    SerialPort port{bus, clock, settings, state};
    port.InitPort();
    NullScreen screen;
    platform::FakeProcessRunner process;
    DownloadProtocols protocols{port, settings, state, image, screen, process};
    protocols.Run(settings.Is8048 ? 2 : 4);
    // The running light: three steps after the first output.
    WaitFor([&] {
      std::ifstream in(trace);
      lines.clear();
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      return lines.size() >= 5;
    });
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(out[0]);
  std::filesystem::remove_all(dir);

  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "earlier line");
  unsigned long long lastCycles = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    unsigned long long cycles = 0;
    double simulated = 0, wall = 0;
    char port[8] = {};
    unsigned value = 0;
    char rest = 0;
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "%llu %lf %lf %7s %2x%c", &cycles, &simulated, &wall,
                          port, &value, &rest),
              5)
        << lines[i];
    EXPECT_STREQ(port, "P1") << lines[i];
    EXPECT_GT(cycles, lastCycles) << lines[i];
    lastCycles = cycles;
    EXPECT_NEAR(simulated, cycles / row.cyclesPerSecond, 2e-6) << lines[i];
    EXPECT_GE(wall, 0) << lines[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Engines, ZephBoardTrace,
    ::testing::Values(
        TraceRow{"S51", {"--8051"}, "BRIX.TAB", "LAUFLICHT.M35", "8051", 11059200.0 / 12},
        TraceRow{"I8048At3MHz", {"--8048", "--xtal", "3000000"}, "BRIX48.TAB", "LAUF48.M48",
                 "8048", 3000000.0 / 15}),
    [](const ::testing::TestParamInfo<TraceRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeph::testing
