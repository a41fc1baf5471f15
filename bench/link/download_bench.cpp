// Downloads an 8192-byte image by protocols 1 and 2 over a pty to a board process, and prints
// how much time the transfer takes beyond the pauses the protocols prescribe, per byte.
#include "core/code_image.h"
#include "core/settings.h"
#include "core/state.h"
#include "link/download_protocols.h"
#include "link/serial_port.h"
#include "platform/clock.h"
#include "platform/headless/headless.h"
#include "platform/serial/board_server.h"
#include "platform/serial/tty_uart.h"

#include <chrono>
#include <cstdio>
#include <poll.h>
#include <signal.h>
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
  long received = -1;
};

// One download to a fresh board process.
Figures Run(int protocol) {
  platform::PtyBoardServer server;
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
    platform::SimBoard board(clock);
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
  auto t0 = std::chrono::steady_clock::now();
  DownloadProtocols(port, settings, state, image, screen, process).Run(protocol);
  f.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  usleep(100000);
  (void)!write(stopPipe[1], "x", 1);
  long n = -1;
  if (read(countPipe[0], &n, sizeof n) == sizeof n) f.received = n;
  waitpid(child, nullptr, 0);
  close(stopPipe[1]);
  close(countPipe[0]);
  return f;
}

}  // namespace

int main() {
  std::printf("download of %d bytes over a pty to a board process\n", zeph::CodeImageSize);
  std::printf("%-9s %10s %12s %12s %14s %16s\n", "protocol", "wall ms", "pauses ms", "beyond ms",
              "us per byte", "board received");
  for (int protocol : {1, 2}) {
    Figures f = Run(protocol);
    double beyond = f.wallMs - f.pausesMs;
    std::printf("%-9d %10.1f %12.1f %12.1f %14.2f %16ld\n", protocol, f.wallMs, f.pausesMs, beyond,
                beyond * 1000.0 / zeph::CodeImageSize, f.received);
  }
  return 0;
}
