// What zeph costs a terminal: zeph runs in a pseudo-terminal (80 x 25, xterm-256color) and a
// scripted run of menu moves goes through it. Prints
//   - the time from start to the first complete frame (the banner), and to the menu bar with
//     the banner's pause taken out;
//   - the bytes zeph writes to the terminal per key, for each kind of menu move.
// A frame counts as complete when the output has been quiet for the settle time.
//
// usage: terminal_bench ZEPH [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <climits>
#include <map>
#include <string>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start, Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - start).count();
}

struct Burst {
  Clock::time_point first, last;
  std::string bytes;
};

class PtyRun {
 public:
  PtyRun(int fd, Clock::time_point start) : fd_(fd), start_(start) {}

  // Reads until the output has been quiet for `settleMs` after at least one byte came, or
  // `limitMs` passed. Returns what came.
  Burst ReadBurst(int settleMs, int limitMs) {
    Burst b;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    bool any = false;
    for (;;) {
      const auto now = Clock::now();
      if (now >= deadline) break;
      int wait = any ? settleMs : static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
      pollfd p{fd_, POLLIN, 0};
      const int r = poll(&p, 1, wait);
      if (r <= 0) {
        if (any) break;
        continue;
      }
      char buf[65536];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) {
        eof_ = true;
        break;
      }
      const auto t = Clock::now();
      if (!any) b.first = t;
      b.last = t;
      any = true;
      b.bytes.append(buf, static_cast<std::size_t>(n));
    }
    if (!any) b.first = b.last = Clock::now();
    return b;
  }

  void Send(const std::string& keys) {
    if (write(fd_, keys.data(), keys.size()) < 0) std::perror("write");
  }
  bool Eof() const { return eof_; }
  double Ms(Clock::time_point t) const { return MsSince(start_, t); }

 private:
  int fd_;
  Clock::time_point start_;
  bool eof_ = false;
};

struct Move {
  const char* name;
  std::string bytes;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ZEPH [ROUNDS]\n", argv[0]);
    return 2;
  }
  char resolved[4096];
  if (realpath(argv[1], resolved) == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  const char* zeph = resolved;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  constexpr int kSettleMs = 150;  // quiet this long: the frame is complete

  char dir[] = "/tmp/zeph-bench.XXXXXX";
  if (!mkdtemp(dir)) {
    std::perror("mkdtemp");
    return 1;
  }
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 25;
  int master = -1;
  const auto start = Clock::now();
  const pid_t child = forkpty(&master, nullptr, nullptr, &ws);
  if (child < 0) {
    std::perror("forkpty");
    return 1;
  }
  if (child == 0) {
    if (chdir(dir) != 0) _exit(127);
    setenv("TERM", "xterm-256color", 1);
    unsetenv("NO_COLOR");
    execl(zeph, zeph, static_cast<char*>(nullptr));
    _exit(127);
  }
  PtyRun s(master, start);

  // Start-up: the banner's frame, its pause, then the frame with the menu bar.
  const Burst banner = s.ReadBurst(kSettleMs, 10000);
  const Burst menu = s.ReadBurst(kSettleMs, 10000);
  const double pauseMs = MsSince(banner.last, menu.first);
  std::printf("terminal bench: %s, 80 x 25, xterm-256color, %d rounds\n", zeph, rounds);
  std::printf("  start to first complete frame (banner):        %8.1f ms  (%zu bytes)\n",
              s.Ms(banner.last), banner.bytes.size());
  std::printf("  banner pause:                                   %8.1f ms\n", pauseMs);
  std::printf("  start to menu bar frame, banner pause excluded: %8.1f ms  (%zu bytes)\n",
              s.Ms(menu.last) - pauseMs, menu.bytes.size());
  if (menu.bytes.find("ptions") == std::string::npos)
    std::printf("  (warning: the menu bar was not seen in the second frame)\n");

  // Menu moves: along the bar and back, open File, down and up its entries, close it.
  const Move right{"bar Right", "\x1b[C"}, left{"bar Left", "\x1b[D"};
  const Move open{"Enter: open File", "\r"}, down{"File Down", "\x1b[B"}, up{"File Up", "\x1b[A"};
  const Move esc{"Esc: close File", "\x1b"};
  std::vector<const Move*> script;
  for (int i = 0; i < 6; ++i) script.push_back(&right);
  for (int i = 0; i < 6; ++i) script.push_back(&left);
  script.push_back(&open);
  for (int i = 0; i < 4; ++i) script.push_back(&down);
  for (int i = 0; i < 4; ++i) script.push_back(&up);
  script.push_back(&esc);

  struct Figures {
    long keys = 0, bytes = 0, least = -1, most = 0;
    double ms = 0;
  };
  std::map<std::string, Figures> byMove;
  Figures all;
  for (int r = 0; r < rounds; ++r) {
    for (const Move* m : script) {
      const auto sent = Clock::now();
      s.Send(m->bytes);
      const Burst b = s.ReadBurst(60, 2000);
      const long n = static_cast<long>(b.bytes.size());
      for (Figures* f : {&byMove[m->name], &all}) {
        ++f->keys;
        f->bytes += n;
        f->least = f->least < 0 ? n : std::min(f->least, n);
        f->most = std::max(f->most, n);
        f->ms += b.bytes.empty() ? 0 : MsSince(sent, b.last);
      }
    }
  }
  std::printf("  bytes written per key (mean, min, max) and key to last byte (mean):\n");
  for (const auto& [name, f] : byMove)
    std::printf("    %-18s %6.1f %5ld %5ld   %6.2f ms  (%ld keys)\n", name.c_str(),
                static_cast<double>(f.bytes) / f.keys, f.least, f.most, f.ms / f.keys, f.keys);
  std::printf("    %-18s %6.1f %5ld %5ld   %6.2f ms  (%ld keys)\n", "all moves",
              static_cast<double>(all.bytes) / all.keys, all.least, all.most, all.ms / all.keys, all.keys);

  // Leave: File, Quit, y.
  s.Send("\r");
  s.ReadBurst(60, 2000);
  s.Send("q");
  s.ReadBurst(60, 2000);
  s.Send("y");
  const Burst last = s.ReadBurst(kSettleMs, 3000);
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 50 && !ended; ++i) {
    ended = waitpid(child, &status, WNOHANG) == child;
    if (!ended) usleep(20000);
  }
  if (!ended) {
    kill(child, SIGTERM);
    waitpid(child, &status, 0);
  }
  std::printf("  quit: %s, %zu bytes to leave\n",
              ended && WIFEXITED(status) ? (WEXITSTATUS(status) == 0 ? "exit 0" : "non-zero exit")
                                        : "did not end on File/Quit/y (terminated)",
              last.bytes.size());
  close(master);
  std::string cleanup = std::string("rm -rf '") + dir + "'";
  if (std::system(cleanup.c_str()) != 0) return 0;
  return 0;
}
