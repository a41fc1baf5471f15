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
#include "platform/serial/board_engine.h"
#include "platform/serial/tty_uart.h"
#include "platform/serial/uart.h"
#include "tools/zeph-board/pty_board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <fstream>

#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace zeph::testing {
namespace {

CodeImage CompileEcho(const Settings& settings) {
  CommandTable table;
  table.LoadFromFile(ZEPH_DATA_DIR "/BRIX.TAB");
  std::string source;
  platform::ReadWholeFile(ZEPH_DATA_DIR "/examples/ECHO.M35", source);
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
  EXPECT_EQ(state.ErrorCode, 0);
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
  ASSERT_GE(idle.size(), 5u);
  EXPECT_EQ(idle[0], "BRIX-Board: Lader");
  EXPECT_EQ(idle[4], "Lader wartet");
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

TEST(BoardEnginesOfTheBus, OnePerSimulatedPortAndThePanelOfTheFirst) {
  platform::VirtualClock clock;
  platform::SimBoard com3(clock), com2(clock);
  platform::BoardEngines engines;
  EXPECT_EQ(engines.First(), nullptr);
  EXPECT_TRUE(engines.PanelLines().empty());
  engines.Attach(3, com3);
  engines.Attach(2, com2);
  ASSERT_NE(engines.First(), nullptr);
  EXPECT_EQ(engines.PanelLines().size(), 4u);
  EXPECT_EQ(engines.PanelLines()[0], "BRIX-Board: Lader");
}

}  // namespace
}  // namespace zeph::testing
