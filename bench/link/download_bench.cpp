// Downloads an 8192-byte image by protocols 1 to 4 over a pty to a board process, and prints
// how much time the transfer takes beyond the pauses the protocols prescribe, per data byte and
// as a share of the time the line itself needs for a data byte at the configured rate.
#include "core/code_image.h"
#include "core/settings.h"
#include "core/state.h"
#include "link/download_protocols.h"
#include "link/serial_port.h"
#include "platform/clock.h"
#include "platform/headless/headless.h"
#include "board/board_server.h"
#include "platform/serial/tty_uart.h"

#include <chrono>
#include <cstdio>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace zeph;

class NullScreen final : public DownloadScreen {
 public:
  void Clear() override {}
  void Write(std::string_view) override {}
};

struct Figures {
  double wallMs = 0;
  double pausesMs = 0;
  // Processor time of this process (the program's side alone, not the board's), which a
  // loaded machine does not inflate as it does the wall time.
  double cpuMs = 0;
  long received = -1;
};

// One download to a fresh board process.
Figures Run(int protocol) {
  board::PtyBoardServer server;
  std::string error;
  if (!server.Open(error)) {
    std::fprintf(stderr, "pty: %s\n", error.c_str());
    return {};
  }
  int stopPipe[2], countPipe[2];
  if (pipe(stopPipe) != 0 || pipe(countPipe) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    close(stopPipe[1]);
    close(countPipe[0]);
    platform::RealClock clock;
    board::SimBoard board(clock);
    server.Serve(board, clock, [&] {
      pollfd p{stopPipe[0], POLLIN, 0};
      return poll(&p, 1, 0) > 0;
    });
    long n = static_cast<long>(board.ReceivedBytes().size());
    (void)!write(countPipe[1], &n, sizeof n);
    _exit(0);
  }
  close(stopPipe[0]);
  close(countPipe[1]);

  platform::RealClock clock;
  platform::PortUartBus bus;
  bus.Attach(0x2F8, std::make_unique<platform::TtyUartPort>(clock, server.SlavePath()));
  Settings settings;
  settings.DownloadProtocol = static_cast<std::int16_t>(protocol);
  ProgramState state;
  CodeImage image;
  for (int i = 0; i < CodeImageSize; ++i) image.Bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 13 + 7);
  image.CodeLength = CodeImageSize;
  image.CodeEnd = CodeImageSize - 1;
  Figures f;
  SerialPort port(bus, clock, settings, state, [&](std::uint32_t ms) {
    f.pausesMs += ms;
    clock.SleepMs(ms);
  });
  port.InitPort();
  NullScreen screen;
  platform::FakeProcessRunner process;
  auto cpu = [] {
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(u.ru_utime) + ms(u.ru_stime);
  };
  double cpu0 = cpu();
  auto t0 = std::chrono::steady_clock::now();
  DownloadProtocols(port, settings, state, image, screen, process).Run(protocol);
  f.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  f.cpuMs = cpu() - cpu0;
  usleep(100000);
  (void)!write(stopPipe[1], "x", 1);
  long n = -1;
  if (read(countPipe[0], &n, sizeof n) == sizeof n) f.received = n;
  waitpid(child, nullptr, 0);
  close(stopPipe[1]);
  close(countPipe[0]);
  return f;
}

// Bytes on the line for one data byte: protocol 1 sends it alone; the loaders of 2 to 4 ask
// for each byte with a request and take a data command before it.
int LineBytesPerDataByte(int protocol) { return protocol == 1 ? 1 : 3; }

}  // namespace

int main() {
  const zeph::Settings settings;
  // Eleven bits to a byte: start, eight data bits, two stop bits.
  const double byteUs = 11.0 * 1e6 / settings.Baud;
  std::printf("download of %d bytes over a pty to a board process, line at %d baud\n",
              zeph::CodeImageSize, settings.Baud);
  std::printf("%-9s %9s %10s %10s %12s %13s %11s %12s %11s %15s\n", "protocol", "wall ms",
              "pauses ms", "beyond ms", "us per byte", "line us/byte", "overhead %",
              "cpu us/byte", "cpu %", "board received");
  for (int protocol : {1, 2, 3, 4}) {
    Figures f = Run(protocol);
    double beyondUs = (f.wallMs - f.pausesMs) * 1000.0 / zeph::CodeImageSize;
    double lineUs = byteUs * LineBytesPerDataByte(protocol);
    double cpuUs = f.cpuMs * 1000.0 / zeph::CodeImageSize;
    std::printf("%-9d %9.1f %10.1f %10.1f %12.2f %13.1f %11.2f %12.2f %11.2f %15ld\n", protocol,
                f.wallMs, f.pausesMs, f.wallMs - f.pausesMs, beyondUs, lineUs,
                beyondUs * 100.0 / lineUs, cpuUs, cpuUs * 100.0 / lineUs, f.received);
  }
  return 0;
}
