// What zeph costs a terminal: zeph runs in a pseudo-terminal (80 x 25, xterm-256color) and
// scripted runs of keys go through it. Prints
//   - the time from start to the first complete frame (the banner) over several starts (least,
//     median, most), beside vim's and nano's first frame where they are installed (the three
//     take turns in a shuffled order, so that a busy moment falls on all alike), and to the
//     menu bar with the banner's pause taken out;
//   - the bytes zeph writes to the terminal per key, for each kind of key in the menus, the
//     Terminal window (its line is a second pseudo-terminal), the hex editor and the file box;
//   - the bytes it takes to leave.
// A frame counts as complete when the output has been quiet for the settle time.
//
// usage: terminal_bench ZEPH [ROUNDS [STARTS]]; ROUNDS 0 measures the starts only.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <climits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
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

struct Figures {
  long keys = 0, bytes = 0, least = -1, most = 0;
  double ms = 0;
};

// Sends each key of `script` `rounds` times over and prints the bytes per kind of key.
void RunScene(PtyRun& s, const char* title, const std::vector<Move>& script, int rounds, int settleMs) {
  std::vector<std::string> order;
  std::map<std::string, Figures> byMove;
  Figures all;
  for (int r = 0; r < rounds; ++r) {
    for (const Move& m : script) {
      if (byMove.find(m.name) == byMove.end()) order.push_back(m.name);
      const auto sent = Clock::now();
      s.Send(m.bytes);
      const Burst b = s.ReadBurst(settleMs, 2000);
      const long n = static_cast<long>(b.bytes.size());
      for (Figures* f : {&byMove[m.name], &all}) {
        ++f->keys;
        f->bytes += n;
        f->least = f->least < 0 ? n : std::min(f->least, n);
        f->most = std::max(f->most, n);
        f->ms += b.bytes.empty() ? 0 : MsSince(sent, b.last);
      }
    }
  }
  std::printf("  %s: bytes written per key (mean, min, max) and key to last byte (mean):\n", title);
  for (const std::string& name : order) {
    const Figures& f = byMove[name];
    std::printf("    %-24s %6.1f %5ld %5ld   %6.2f ms  (%ld keys)\n", name.c_str(),
                static_cast<double>(f.bytes) / f.keys, f.least, f.most, f.ms / f.keys, f.keys);
  }
  std::printf("    %-24s %6.1f %5ld %5ld   %6.2f ms  (%ld keys)\n", "all", static_cast<double>(all.bytes) / all.keys,
              all.least, all.most, all.ms / all.keys, all.keys);
}

// Starts a program (zeph or a peer) in a pseudo-terminal in `dir`; zeph's serial line COM2 is
// the pty `line`.
pid_t StartIn(const std::vector<std::string>& args, const char* dir, const std::string& line, int& master) {
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 25;
  const pid_t child = forkpty(&master, nullptr, nullptr, &ws);
  if (child == 0) {
    if (chdir(dir) != 0) _exit(127);
    setenv("TERM", "xterm-256color", 1);
    unsetenv("NO_COLOR");
    if (!line.empty()) setenv("ZEPH_COM2", line.c_str(), 1);
    std::vector<char*> av;
    for (const std::string& a : args) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    execvp(av[0], av.data());
    _exit(127);
  }
  return child;
}

pid_t StartZeph(const char* zeph, const char* dir, const std::string& line, int& master) {
  return StartIn({zeph}, dir, line, master);
}

bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  for (std::size_t at = 0; at <= rest.size();) {
    std::size_t end = rest.find(':', at);
    if (end == std::string::npos) end = rest.size();
    if (access((rest.substr(at, end - at) + "/" + name).c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

void EndChild(pid_t child) {
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ZEPH [ROUNDS [STARTS]]\n", argv[0]);
    return 2;
  }
  char resolved[4096];
  if (realpath(argv[1], resolved) == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  const char* zeph = resolved;
  const int rounds = argc > 2 ? std::max(0, std::atoi(argv[2])) : 5;
  constexpr int kSettleMs = 150;  // quiet this long: the frame is complete

  char dir[] = "/tmp/zeph-bench.XXXXXX";
  if (!mkdtemp(dir)) {
    std::perror("mkdtemp");
    return 1;
  }
  const int starts = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
  // Files for the file box: a screenful and more of code files and a few directories.
  for (int i = 1; i <= 30; ++i) {
    const std::string name = std::string(dir) + "/P" + std::to_string(100 + i) + ".BIN";
    if (FILE* f = std::fopen(name.c_str(), "wb")) {
      std::fputs("\x02\x00\x10", f);
      std::fclose(f);
    }
  }
  for (const char* d : {"/LIB", "/OLD", "/WORK"}) mkdir((std::string(dir) + d).c_str(), 0755);
  // The Terminal window's line: a second pseudo-terminal whose other end takes what is sent.
  int lineMaster = -1, lineSlave = -1;
  std::string line;
  if (openpty(&lineMaster, &lineSlave, nullptr, nullptr, nullptr) == 0) {
    line = ptsname(lineMaster) ? ptsname(lineMaster) : "";
    termios raw{};
    if (tcgetattr(lineSlave, &raw) == 0) {
      cfmakeraw(&raw);
      tcsetattr(lineSlave, TCSANOW, &raw);
    }
  }
  std::printf("terminal bench: %s, 80 x 25, xterm-256color, %d rounds\n", zeph, rounds);

  // Start-up over several starts: the first frame, then the program is ended. zeph shows its
  // banner; vim and nano their empty text.
  struct Starter {
    const char* name;
    std::vector<std::string> args;
    std::vector<double> firstFrame;
  };
  std::vector<Starter> starters{{"zeph", {zeph}, {}}};
  if (OnPath("vim.nox")) starters.push_back({"vim", {"vim.nox", "-u", "NONE", "-i", "NONE", "-N"}, {}});
  if (OnPath("nano")) starters.push_back({"nano", {"nano", "--ignorercfiles"}, {}});
  std::mt19937 shuffle(12);
  std::vector<std::size_t> order(starters.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (int i = 0; i < starts; ++i) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (std::size_t k : order) {
      int m = -1;
      const auto t0 = Clock::now();
      const pid_t c = StartIn(starters[k].args, dir, line, m);
      if (c < 0) {
        std::perror("forkpty");
        return 1;
      }
      PtyRun run(m, t0);
      const Burst b = run.ReadBurst(kSettleMs, 10000);
      starters[k].firstFrame.push_back(run.Ms(b.last));
      EndChild(c);
      close(m);
    }
  }
  for (Starter& st : starters) {
    std::vector<double>& f = st.firstFrame;
    std::sort(f.begin(), f.end());
    const double median = f.size() % 2 ? f[f.size() / 2] : (f[f.size() / 2 - 1] + f[f.size() / 2]) / 2;
    std::printf("  start to first complete frame, %-4s %d starts: least %.1f, median %.1f, most %.1f ms\n", st.name,
                starts, f.front(), median, f.back());
  }
  if (rounds == 0) {
    std::string cleanup = std::string("rm -rf '") + dir + "'";
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
  }

  int master = -1;
  const auto start = Clock::now();
  const pid_t child = StartZeph(zeph, dir, line, master);
  if (child < 0) {
    std::perror("forkpty");
    return 1;
  }
  PtyRun s(master, start);

  // Start-up: the banner's frame, its pause, then the frame with the menu bar.
  const Burst banner = s.ReadBurst(kSettleMs, 10000);
  const Burst menu = s.ReadBurst(kSettleMs, 10000);
  const double pauseMs = MsSince(banner.last, menu.first);
  std::printf("  this start: first frame %.1f ms (%zu bytes), banner pause %.1f ms\n", s.Ms(banner.last),
              banner.bytes.size(), pauseMs);
  std::printf("  start to menu bar frame, banner pause excluded: %8.1f ms  (%zu bytes)\n",
              s.Ms(menu.last) - pauseMs, menu.bytes.size());
  if (menu.bytes.find("ptions") == std::string::npos)
    std::printf("  (warning: the menu bar was not seen in the second frame)\n");

  constexpr int kKeySettleMs = 80;
  const std::string right = "\x1b[C", left = "\x1b[D", down = "\x1b[B", up = "\x1b[A", esc = "\x1b";
  const std::string pgdn = "\x1b[6~", pgup = "\x1b[5~";
  auto times = [](std::vector<Move>& v, int n, const Move& m) {
    for (int i = 0; i < n; ++i) v.push_back(m);
  };

  // Menus: along the bar and back, open File, down and up its entries, close it.
  std::vector<Move> menus;
  times(menus, 6, {"bar Right", right});
  times(menus, 6, {"bar Left", left});
  menus.push_back({"Enter: open File", "\r"});
  times(menus, 4, {"File Down", down});
  times(menus, 4, {"File Up", up});
  menus.push_back({"Esc: close File", esc});
  RunScene(s, "menus", menus, rounds, kKeySettleMs);

  // The Terminal window: opened from the bar, two numbers typed and sent, closed.
  std::vector<Move> terminal{{"t: open Terminal", "t"}};
  for (const char* number : {"65", "255"}) {
    for (const char* d = number; *d; ++d) terminal.push_back({"digit typed", std::string(1, *d)});
    terminal.push_back({"Enter: send", "\r"});
  }
  terminal.push_back({"Esc: close Terminal", esc});
  RunScene(s, "Terminal window", terminal, rounds, kKeySettleMs);

  // The hex editor, from the Hexedit pull-down: moves, two digits, a page on and back.
  s.Send("h");
  s.ReadBurst(kSettleMs, 2000);
  std::vector<Move> hex{{"Enter: open editor", "\r"}};
  times(hex, 4, {"Right", right});
  times(hex, 4, {"Down", down});
  times(hex, 2, {"hex digit typed", "A"});
  times(hex, 4, {"Up", up});
  times(hex, 2, {"Left", left});
  hex.push_back({"PgDn", pgdn});
  hex.push_back({"PgUp", pgup});
  hex.push_back({"Esc: close editor", esc});
  RunScene(s, "hex editor", hex, rounds, kKeySettleMs);

  // The file box of Hexedit's Load: down and up its list, closed.
  std::vector<Move> box{{"l: open file box", "l"}};
  times(box, 4, {"Down", down});
  times(box, 2, {"Right", right});
  times(box, 2, {"Left", left});
  times(box, 4, {"Up", up});
  box.push_back({"Esc: close file box", esc});
  RunScene(s, "file box", box, rounds, kKeySettleMs);
  s.Send(esc);
  s.ReadBurst(kSettleMs, 2000);

  // Leave: File, Quit, y.
  s.Send("f");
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
  if (lineMaster >= 0) close(lineMaster);
  if (lineSlave >= 0) close(lineSlave);
  std::string cleanup = std::string("rm -rf '") + dir + "'";
  if (std::system(cleanup.c_str()) != 0) return 0;
  return 0;
}
