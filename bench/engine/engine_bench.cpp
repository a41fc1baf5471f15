// The simulated board's program engine: how long one byte takes from the terminal through the
// echo example and back (on the in-process board, as ZEPH_COM2=sim, and through zeph-board's
// pty), how long a start takes, and how many instructions per second s51 reaches; for the 8048
// engine its instruction rate, its pace against the wall clock and its CPU use.
#include "compiler/command_table.h"
#include "compiler/compile_run.h"
#include "compiler/compile_state.h"
#include "core/code_image.h"
#include "core/settings.h"
#include "core/state.h"
#include "link/download_protocols.h"
#include "link/serial_link.h"
#include "link/serial_port.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/headless/headless.h"
#include "board/board_engine.h"
#include "board/i8048_cpu.h"
#include "board/i8048_engine.h"
#include "board/s51_engine.h"
#include "board/sim_board.h"
#include "platform/serial/tty_uart.h"
#include "platform/serial/uart.h"
#include "tools/zeph-board/pty_board.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <string>
#include <poll.h>
#include <unistd.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace zeph;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class NullScreen final : public DownloadScreen {
 public:
  void Clear() override {}
  void Write(std::string_view) override {}
};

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
  return image;
}

void Report(const char* what, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("%-44s no answers\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
  std::printf("%-44s n=%zu  min %.3f  median %.3f  p95 %.3f  max %.3f ms\n", what, ms.size(),
              ms.front(), at(0.5), at(0.95), ms.back());
}

// Sends bytes and times each answer, read in one of two ways: by reading the line status
// until a byte is there, as a program that polls the UART does, or as the terminal does it:
// the status once, then a wait for data that ends with the first byte.
enum class ReadBy { StatusReads, TerminalWait };

std::vector<double> RoundTrips(platform::UartBus& bus, SerialPort& port, int count,
                               ReadBy how = ReadBy::StatusReads) {
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    auto t0 = Clock::now();
    port.SendByte(static_cast<std::uint8_t>(i));
    bool got = false;
    while (!got && Clock::now() - t0 < std::chrono::seconds(2)) {
      if (bus.In(0x2F8 + platform::uart::LineStatus) & platform::uart::DataReady) {
        bus.In(0x2F8 + platform::uart::Data);
        got = true;
      } else if (how == ReadBy::TerminalWait) {
        port.WaitForData(SerialLink::TerminalIdleMs);
      }
    }
    if (got) ms.push_back(Ms(Clock::now() - t0));
  }
  return ms;
}

void InProcessBoard(int count) {
  platform::RealClock clock;
  auto board = std::make_shared<board::SimBoard>(clock);
  board::BoardProgramEngine engine;
  board->AttachEngine(&engine);
  platform::PortUartBus bus;
  bus.Attach(0x2F8, std::make_unique<board::SimUartPort>(clock, board));
  Settings settings;
  ProgramState state;
  CodeImage image = CompileEcho(settings);
  SerialPort port{bus, clock, settings, state};
  NullScreen screen;
  platform::FakeProcessRunner process;
  DownloadProtocols protocols{port, settings, state, image, screen, process};
  protocols.Run(2);
  if (!engine.Running()) {
    std::printf("in-process board: the echo example does not run (%s)\n",
                board->EngineMessage().c_str());
    return;
  }
  Report("round trip, terminal -> echo -> terminal (sim)", RoundTrips(bus, port, count));
  // The engine's own part: a byte handed to s51 and the answer taken when its descriptor
  // wakes, with no line and no board server between.
  std::vector<double> ms;
  const int ready = engine.OutputReadyFd();
  std::uint8_t b;
  while (engine.ReceiveFromProgram(b)) {
  }
  for (int i = 0; i < count && ready >= 0; ++i) {
    auto t0 = Clock::now();
    engine.SendToProgram(static_cast<std::uint8_t>(i));
    bool got = false;
    while (!got && Clock::now() - t0 < std::chrono::seconds(2)) {
      pollfd p{ready, POLLIN, 0};
      ::poll(&p, 1, 100);
      got = engine.ReceiveFromProgram(b);
    }
    if (got) ms.push_back(Ms(Clock::now() - t0));
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  Report("round trip, s51 alone (byte in, answer out)", ms);
}

void PtyBoardProcess(int count) {
  platform::RealClock clock;
  tools::PtyBoard pty(clock, {}, {});
  if (!pty.Open()) {
    std::printf("pty board: %s\n", pty.Problem().c_str());
    return;
  }
  std::atomic<bool> quit{false};
  std::thread server([&] {
    while (!quit) pty.Serve(5);
    pty.Engine().Stop();
  });
  {
    platform::PortUartBus bus;
    bus.Attach(0x2F8, std::make_unique<platform::TtyUartPort>(clock, pty.Path()));
    Settings settings;
    ProgramState state;
    CodeImage image = CompileEcho(settings);
    SerialPort port{bus, clock, settings, state};
    port.InitPort();
    NullScreen screen;
    platform::FakeProcessRunner process;
    DownloadProtocols protocols{port, settings, state, image, screen, process};
    protocols.Run(3);
    Report("round trip, terminal -> echo -> terminal (pty)", RoundTrips(bus, port, count));
    Report("round trip as the terminal waits (pty)",
           RoundTrips(bus, port, count, ReadBy::TerminalWait));
    std::printf("%-44s %.3f ms (two bytes at 19200 Bd plus 0.5 ms)\n", "round trip allowed", 2 * 10 / 19.2 + 0.5);
  }
  quit = true;
  server.join();
}

void StartTime(int count) {
  std::array<std::uint8_t, 65536> memory{};
  const std::uint8_t halt[] = {0x80, 0xFE};
  memory[0x8100] = halt[0];
  memory[0x8101] = halt[1];
  board::S51Engine engine;
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    std::string message;
    auto t0 = Clock::now();
    if (engine.Start(memory, 0x8100, false, message)) ms.push_back(Ms(Clock::now() - t0));
  }
  engine.Stop();
  Report("start (s51 spawned, memory loaded, running)", ms);
}

// CPU seconds a process has used so far (user and system), from /proc.
double ProcessCpuSeconds(int pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return 0;
  char buf[1024];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  const char* p = std::strrchr(buf, ')');
  unsigned long long utime = 0, stime = 0;
  // After the name: state and eleven more fields, then utime and stime.
  if (p && std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                       &stime) == 2)
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return 0;
}

// L: DJNZ R7,L / INC P1 / SJMP L: 258 instructions (515 machine cycles) per change of P1. Paced
// (as the board runs it) and free-running (s51 as fast as it goes, checking its serial input
// at every cycle as it must without pacing).
void InstructionRate(double seconds, bool paced) {
  std::array<std::uint8_t, 65536> memory{};
  const std::uint8_t loop[] = {0xDF, 0xFE, 0x05, 0x90, 0x80, 0xFA};
  for (std::size_t i = 0; i < sizeof loop; ++i) memory[0x8100 + i] = loop[i];
  board::S51Options options;
  options.Paced = paced;
  board::S51Engine engine(options);
  std::string message;
  if (!engine.Start(memory, 0x8100, false, message)) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto t0 = Clock::now();
  board::S51Statistics s0 = engine.Statistics();
  const double c0 = ProcessCpuSeconds(engine.ChildPid());
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  board::S51Statistics s1 = engine.Statistics();
  const double c1 = ProcessCpuSeconds(engine.ChildPid());
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  double changes = static_cast<double>(s1.PortChanges - s0.PortChanges);
  double simulated = s1.SimulatedSeconds - s0.SimulatedSeconds;
  const char* how = paced ? "paced" : "free-running";
  std::printf("s51 instructions per second, %-13s  %.0f (%.0f port changes in %.2f s)\n", how,
              changes * 258 / wall, changes, wall);
  std::printf("s51 simulated per real time, %-13s  %.4f (the real board: 1.00, %.0f "
              "instructions/s on this loop)\n",
              how, simulated / wall, 11059200.0 / 12 * 258 / 515);
  std::printf("s51 CPU use, %-13s                  %.1f %% of a core\n", how,
              100 * (c1 - c0) / wall);
}

// The 8048: instructions per second free-running (the processor alone, as fast as it goes),
// and paced (the engine on a delay loop), with simulated per wall time and the CPU time the
// engine's thread costs while the program waits.
void I8048Rates(double seconds) {
  board::I8048Cpu cpu;
  // WARTE 255 in a loop: MOV R7,#0FFh / MOV R6,#0 / DJNZ R6,$ / DJNZ R7 / JMP 0
  const std::uint8_t delay[] = {0xBF, 0xFF, 0xBE, 0x00, 0xEE, 0x04, 0xEF, 0x04, 0x04, 0x00};
  std::copy(std::begin(delay), std::end(delay), cpu.Rom().begin());
  const auto t0 = Clock::now();
  while (Clock::now() - t0 < std::chrono::duration<double>(seconds / 2))
    for (int i = 0; i < 100000; ++i) cpu.Step();
  const double free = cpu.State().Instructions / std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("8048 instructions per second, free-running  %.0f (%.0f x a 6 MHz chip)\n", free,
              free / (cpu.State().Cycles / static_cast<double>(cpu.State().Instructions)) /
                  board::I8048CyclesPerSecond(6000000));

  board::I8048Engine engine;
  std::array<std::uint8_t, 65536> memory{};
  std::copy(std::begin(delay), std::end(delay), memory.begin());
  std::string message;
  const std::clock_t c0 = std::clock();
  const auto w0 = Clock::now();
  engine.Start(memory, 0, true, message);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 2));
  const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
  const std::uint64_t cycles = engine.Cycles(), instructions = engine.Instructions();
  engine.Stop();
  const double cpuSeconds = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
  std::printf("8048 instructions per second, paced         %.0f\n", instructions / wall);
  std::printf("8048 simulated time per real time at 6 MHz  %.4f\n",
              cycles / board::I8048CyclesPerSecond(6000000) / wall);
  std::printf("8048 CPU use while a delay loop runs        %.1f %% of a core\n", 100 * cpuSeconds / wall);
}

}  // namespace

int main() {
  I8048Rates(2.0);
  if (board::S51Engine::Locate("s51").empty()) {
    std::printf("engine_bench: s51 is not installed, nothing to measure\n");
    return 0;
  }
  StartTime(20);
  InProcessBoard(500);
  PtyBoardProcess(300);
  InstructionRate(3.0, true);
  InstructionRate(3.0, false);
  return 0;
}
