// Downloads an 8192-byte image by protocols 1 to 4 over a pty, and prints how much time the
// transfer takes beyond the pauses the protocols prescribe, per data byte and as a share of the
// time the line itself needs for a data byte at the configured rate.
//
// Two peers answer on the pty's far end:
// - "board": a board process (a fork serving a SimBoard through PtyBoardServer), as zeph-board
//   runs it;
// - "lean": a thread of this process that reads what has come in one blocking read and writes
//   the loader's answers in one write, so that the figures show the program's own cost and not
//   the board process's scheduling.
// A pty hands every write on to the reader through the kernel's work queue, and the peer
// answers when the scheduler lets it; on a real line the line time takes the place of both.
// So beside the time beyond the pauses the bench measures how long the program sat in its
// waits for the board's answer (through a bus that times the calls), and prints the rest as the
// program's own cost per data byte: its system calls, its hand-over of the bytes to the device
// and its own code. The processor time of the program's thread (user and system) is the same
// cost seen from the other side; the peer's processor time per data byte is what the peer
// adds. The bare round trip over a pty (one byte there, one back, no code in between) is
// printed for comparison with the time in the waits. Each figure is the median of ROUNDS runs.
//
//   link_download_bench [board|lean|both] [PROTOCOL...] [rounds=N]
#include "board/board_server.h"
#include "board/sim_board.h"
#include "core/code_image.h"
#include "core/settings.h"
#include "core/state.h"
#include "link/download_protocols.h"
#include "link/serial_port.h"
#include "platform/clock.h"
#include "platform/headless/headless.h"
#include "platform/serial/tty_line.h"
#include "platform/serial/tty_uart.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
  double answerMs = 0;   // in the waits for a received byte
  double cpuMs = 0;      // processor time of the program's thread alone
  double waits = 0;      // its voluntary context switches: how often it slept
  double peerCpuMs = 0;  // processor time of the peer
  long received = -1;
};

// The bus under the program with a stopwatch on the waits for a received byte.
class TimedBus final : public platform::UartBus {
 public:
  TimedBus(platform::UartBus& bus, double& waitedMs) : bus_(bus), waitedMs_(waitedMs) {}
  void Out(std::uint16_t a, std::uint8_t v) override { bus_.Out(a, v); }
  std::uint8_t In(std::uint16_t a) override { return bus_.In(a); }
  void Acquire(std::uint16_t base) override { bus_.Acquire(base); }
  void WaitLineStatus(std::uint16_t base, std::uint8_t mask, std::uint32_t ms) override {
    if ((mask & platform::uart::DataReady) == 0) return bus_.WaitLineStatus(base, mask, ms);
    auto t0 = std::chrono::steady_clock::now();
    bus_.WaitLineStatus(base, mask, ms);
    waitedMs_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  void Flush(std::uint16_t base) override { bus_.Flush(base); }
  std::string Problem(std::uint16_t base) override { return bus_.Problem(base); }
  platform::DrainResult Drain(std::uint16_t base, std::uint32_t stallMs, const platform::StopFn& stop) override {
    return bus_.Drain(base, stallMs, stop);
  }

 private:
  platform::UartBus& bus_;
  double& waitedMs_;
};

// Processor time and voluntary switches of the calling thread.
void ThreadUsage(double& cpuMs, double& switches) {
  rusage u {};
  getrusage(RUSAGE_THREAD, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  cpuMs = ms(u.ru_utime) + ms(u.ru_stime);
  switches = static_cast<double>(u.ru_nvcsw);
}

// A pty pair with the slave raw and held open, as the board server makes it.
struct PtyPair {
  int master = -1;
  int hold = -1;
  std::string slave;
  bool Open() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    slave = ptsname(master);
    hold = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (hold < 0) return false;
    platform::ApplyLineFormat(hold, platform::LineFormat{});
    return true;
  }
  ~PtyPair() {
    if (hold >= 0) close(hold);
    if (master >= 0) close(master);
  }
};

void OnWake(int) {}

// The lean peer: a thread blocked in read on the master until it is woken to stop.
class LeanPeer {
 public:
  explicit LeanPeer(int master) : master_(master), board_(clock_) {
    struct sigaction sa {};
    sa.sa_handler = OnWake;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);  // no SA_RESTART: the read returns EINTR
    thread_ = std::thread([this] { Run(); });
  }
  long Stop(double& cpuMs) {
    stop_ = true;
    while (!done_) {
      pthread_kill(thread_.native_handle(), SIGUSR1);
      usleep(1000);
    }
    thread_.join();
    cpuMs = cpuMs_;
    return static_cast<long>(board_.ReceivedBytes().size());
  }

 private:
  void Run() {
    std::uint8_t in[512], out[512];
    while (!stop_) {
      ssize_t n = read(master_, in, sizeof in);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        break;
      }
      for (ssize_t i = 0; i < n; ++i) board_.ReceiveFromPc(in[i]);
      std::size_t k = 0;
      std::uint8_t b;
      while (k < sizeof out && board_.TransmitToPc(b)) out[k++] = b;
      if (k > 0 && write(master_, out, k) != static_cast<ssize_t>(k)) break;
    }
    double switches;
    ThreadUsage(cpuMs_, switches);
    done_ = true;
  }

  int master_;
  platform::RealClock clock_;
  board::SimBoard board_;
  double cpuMs_ = 0;
  std::atomic<bool> stop_{false}, done_{false};
  std::thread thread_;
};

// The median time of one byte there and one back over a pty, with an echoing thread at the
// master and this thread at the slave (both in blocking reads).
double RoundTripUs() {
  PtyPair pty;
  if (!pty.Open()) return 0;
  int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  // The raw line returns from a read at once; this side blocks until its byte is there.
  termios t {};
  tcgetattr(fd, &t);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);
  std::thread echo([&] {
    std::uint8_t b;
    while (read(pty.master, &b, 1) == 1 && b != 0xFF)
      if (write(pty.master, &b, 1) != 1) break;
  });
  std::vector<double> us;
  for (int i = 0; i < 4000; ++i) {
    std::uint8_t b = static_cast<std::uint8_t>(i % 200), r = 0;
    auto t0 = std::chrono::steady_clock::now();
    if (write(fd, &b, 1) != 1 || read(fd, &r, 1) != 1) break;
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::uint8_t end = 0xFF;
  (void)!write(fd, &end, 1);
  echo.join();
  close(fd);
  if (us.empty()) return 0;
  std::sort(us.begin(), us.end());
  return us[us.size() / 2];
}

// One download to the device at `path`.
Figures Download(const std::string& path, int protocol) {
  platform::RealClock clock;
  platform::PortUartBus bus;
  bus.Attach(0x2F8, std::make_unique<platform::TtyUartPort>(clock, path));
  Settings settings;
  settings.DownloadProtocol = static_cast<std::int16_t>(protocol);
  ProgramState state;
  CodeImage image;
  for (int i = 0; i < CodeImageSize; ++i) image.Bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 13 + 7);
  image.CodeLength = CodeImageSize;
  image.CodeEnd = CodeImageSize - 1;
  Figures f;
  TimedBus timed(bus, f.answerMs);
  SerialPort port(timed, clock, settings, state, [&](std::uint32_t ms) {
    f.pausesMs += ms;
    clock.SleepMs(ms);
  });
  port.InitPort();
  NullScreen screen;
  platform::FakeProcessRunner process;
  double cpu0, waits0, cpu1, waits1;
  ThreadUsage(cpu0, waits0);
  auto t0 = std::chrono::steady_clock::now();
  DownloadProtocols(port, settings, state, image, screen, process).Run(protocol);
  f.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  ThreadUsage(cpu1, waits1);
  f.cpuMs = cpu1 - cpu0;
  f.waits = waits1 - waits0;
  return f;
}

// A download to a fresh board process.
Figures WithBoardProcess(int protocol) {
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
    double cpuMs, switches;
    ThreadUsage(cpuMs, switches);
    double result[2] = {static_cast<double>(board.ReceivedBytes().size()), cpuMs};
    (void)!write(countPipe[1], result, sizeof result);
    _exit(0);
  }
  close(stopPipe[0]);
  close(countPipe[1]);
  Figures f = Download(server.SlavePath(), protocol);
  usleep(100000);
  (void)!write(stopPipe[1], "x", 1);
  double result[2];
  if (read(countPipe[0], result, sizeof result) == sizeof result) {
    f.received = static_cast<long>(result[0]);
    f.peerCpuMs = result[1];
  }
  waitpid(child, nullptr, 0);
  close(stopPipe[1]);
  close(countPipe[0]);
  return f;
}

// A download to the lean peer.
Figures WithLeanPeer(int protocol) {
  PtyPair pty;
  if (!pty.Open()) {
    std::fprintf(stderr, "pty: %s\n", std::strerror(errno));
    return {};
  }
  LeanPeer peer(pty.master);
  Figures f = Download(pty.slave, protocol);
  usleep(20000);
  f.received = peer.Stop(f.peerCpuMs);
  return f;
}

// Bytes on the line for one data byte: protocol 1 sends it alone; the loaders of 2 to 4 ask
// for each byte with a request and take a data command before it.
int LineBytesPerDataByte(int protocol) { return protocol == 1 ? 1 : 3; }

Figures Median(std::vector<Figures> runs) {
  auto median = [&](double Figures::*field) {
    std::vector<double> v;
    for (const Figures& f : runs) v.push_back(f.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  Figures m;
  m.wallMs = median(&Figures::wallMs);
  m.pausesMs = median(&Figures::pausesMs);
  m.answerMs = median(&Figures::answerMs);
  m.cpuMs = median(&Figures::cpuMs);
  m.waits = median(&Figures::waits);
  m.peerCpuMs = median(&Figures::peerCpuMs);
  m.received = runs.front().received;
  for (const Figures& f : runs) m.received = std::min(m.received, f.received);
  // The time beyond the pauses and the program's own part, run by run.
  std::vector<double> beyond, own;
  for (const Figures& f : runs) {
    beyond.push_back(f.wallMs - f.pausesMs);
    own.push_back(f.wallMs - f.pausesMs - f.answerMs);
  }
  std::sort(beyond.begin(), beyond.end());
  std::sort(own.begin(), own.end());
  m.wallMs = m.pausesMs + beyond[beyond.size() / 2];
  m.answerMs = beyond[beyond.size() / 2] - own[own.size() / 2];
  return m;
}

void Table(const char* peer, const std::vector<int>& protocols, int rounds) {
  const zeph::Settings settings;
  // Eleven bits to a byte: start, eight data bits, two stop bits.
  const double byteUs = 11.0 * 1e6 / settings.Baud;
  std::printf("\npeer: %s (per data byte, median of %d runs)\n", peer, rounds);
  std::printf("%-8s %8s %9s %9s %9s %9s %8s %7s %8s %7s %7s %9s %8s\n", "protocol", "wall ms",
              "pauses ms", "beyond us", "answer us", "own us", "line us", "own %", "cpu us",
              "cpu %", "sleeps", "peer cpu", "received");
  std::vector<std::vector<Figures>> runs(protocols.size());
  // Rounds outside, protocols inside: a busy spell of the machine spreads over all of them.
  for (int r = 0; r < rounds; ++r)
    for (std::size_t i = 0; i < protocols.size(); ++i)
      runs[i].push_back(std::string(peer) == "board" ? WithBoardProcess(protocols[i])
                                                     : WithLeanPeer(protocols[i]));
  for (std::size_t i = 0; i < protocols.size(); ++i) {
    int protocol = protocols[i];
    Figures f = Median(runs[i]);
    const double n = zeph::CodeImageSize;
    double beyondUs = (f.wallMs - f.pausesMs) * 1000.0 / n;
    double answerUs = f.answerMs * 1000.0 / n;
    double ownUs = beyondUs - answerUs;
    double lineUs = byteUs * LineBytesPerDataByte(protocol);
    double cpuUs = f.cpuMs * 1000.0 / n;
    std::printf("%-8d %8.1f %9.1f %9.2f %9.2f %9.2f %8.1f %7.2f %8.2f %7.2f %7.2f %9.2f %8ld\n",
                protocol, f.wallMs, f.pausesMs, beyondUs, answerUs, ownUs, lineUs,
                ownUs * 100.0 / lineUs, cpuUs, cpuUs * 100.0 / lineUs, f.waits / n,
                f.peerCpuMs * 1000.0 / n, f.received);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string peers = "both";
  std::vector<int> protocols;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "board" || a == "lean" || a == "both") peers = a;
    else if (a.size() == 1 && a[0] >= '1' && a[0] <= '4') protocols.push_back(a[0] - '0');
    else if (a.rfind("rounds=", 0) == 0 && std::atoi(a.c_str() + 7) > 0) rounds = std::atoi(a.c_str() + 7);
    else {
      std::fprintf(stderr, "usage: %s [board|lean|both] [PROTOCOL...] [rounds=N]\n", argv[0]);
      return 2;
    }
  }
  if (protocols.empty()) protocols = {1, 2, 3, 4};
  const zeph::Settings settings;
  double roundTripUs = RoundTripUs();
  std::printf("download of %d bytes over a pty, line at %d baud; a bare round trip over a pty "
              "takes %.1f us (median)\n"
              "per data byte: beyond = time beyond the pauses; answer = in the waits for the "
              "board's answer;\nown = beyond - answer, the program's own cost; line = the line's "
              "time; cpu = the program thread's processor time;\nsleeps = its waits that slept; "
              "peer cpu = the peer's processor time\n",
              zeph::CodeImageSize, settings.Baud, roundTripUs);
  if (peers != "board") Table("lean", protocols, rounds);
  if (peers != "lean") Table("board", protocols, rounds);
  return 0;
}
