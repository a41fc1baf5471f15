// The time from a key to the last byte it makes an editor write, for zeph and the terminal
// editors people use, under the same conditions for each: every program is its own process on
// its own 80 x 25 pseudo-terminal (TERM=xterm-256color, the same environment), on the same
// 5000-line text (CR LF for zeph, LF for the others), and the keys go to the programs in turn,
// one key to each before the next key to any, so that a busy moment of the machine falls on
// all of them alike. Three keys are timed: a character typed in the middle of a line, a Down
// inside the window and a Down that scrolls it. A key's output is complete when the terminal
// has been quiet for the settle time; the figure is the time to the last byte read before that.
//
// The first row is the bench itself: a program that answers every key at once with one write
// of 100 bytes. Its time is what the pseudo-terminal and the bench's own reading cost (the
// write of the key, the kernel's hand-over both ways, the wake-ups, the read); the rest of an
// editor's figure is the editor's own.
//
// usage: latency_bench ZEPH [REPETITIONS [NAME...]]   (100 repetitions unless given; with
// names, only the programs of those names, e.g. "zeph" "vim ruler"; LATENCY_BENCH_BEFORE names
// another build of zeph to run beside it as "zeph before")
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

constexpr int Settle = 30;

// The bench's own answer to a key: one write of 100 bytes per read, nothing else.
int Reflect() {
  termios t{};
  if (tcgetattr(0, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(0, TCSANOW, &t);
  }
  const std::string answer = "\x1b[24;1H" + std::string(93, 'x');
  char buf[256];
  for (;;) {
    const ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) return 0;
    if (write(1, answer.data(), answer.size()) < 0) return 1;
  }
}

struct Program {
  std::string name;
  std::vector<std::string> args;  // "TEXT" stands for the text file
  bool crlf = false;
  std::string setup;   // keys sent once the program shows the text
  std::string ready;   // what the screen shows once the text is there (empty: quiet is enough)
  int fd = -1;
  pid_t pid = -1;
  bool appKeys = false;
  std::string seen = {};
};

struct Sample {
  double ms = 0;
  long bytes = 0;
  int reads = 0;
};

// Reads until quiet for `settleMs`: the bytes, the reads they took, the time of the last.
Sample Drain(Program& p, int settleMs, Clock::time_point sent) {
  Sample s;
  Clock::time_point last = sent;
  for (;;) {
    pollfd pfd{p.fd, POLLIN, 0};
    if (poll(&pfd, 1, settleMs) <= 0) break;
    char buf[65536];
    const ssize_t r = read(p.fd, buf, sizeof buf);
    if (r <= 0) break;
    last = Clock::now();
    s.bytes += r;
    ++s.reads;
    if (p.seen.size() < 200000) p.seen.append(buf, static_cast<std::size_t>(r));
  }
  s.ms = Ms(last - sent);
  return s;
}

void Send(Program& p, const std::string& keys) {
  if (write(p.fd, keys.data(), keys.size()) < 0) std::perror("write");
}

Sample Key(Program& p, const std::string& key) {
  const auto sent = Clock::now();
  const std::size_t from = p.seen.size();
  Send(p, key);
  Sample s = Drain(p, Settle, sent);
  // With LATENCY_BENCH_DUMP set, every key's bytes go to the standard error, for a look.
  if (std::getenv("LATENCY_BENCH_DUMP")) {
    std::string shown;
    for (std::size_t i = from; i < p.seen.size(); ++i) {
      const auto c = static_cast<unsigned char>(p.seen[i]);
      if (c == 0x1b) shown += "\\e";
      else if (c < 32) shown += "^" + std::string(1, static_cast<char>(c + 64));
      else shown.push_back(static_cast<char>(c));
    }
    std::fprintf(stderr, "%s: %s\n", p.name.c_str(), shown.c_str());
  }
  return s;
}

std::string Down(const Program& p) { return p.appKeys ? "\x1bOB" : "\x1b[B"; }
std::string Up(const Program& p) { return p.appKeys ? "\x1bOA" : "\x1b[A"; }
std::string Right(const Program& p) { return p.appKeys ? "\x1bOC" : "\x1b[C"; }
std::string Left(const Program& p) { return p.appKeys ? "\x1bOD" : "\x1b[D"; }

bool Start(Program& p, const std::filesystem::path& dir) {
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  p.pid = forkpty(&p.fd, nullptr, nullptr, &ws);
  if (p.pid < 0) return false;
  if (p.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("TERM", "xterm-256color", 1);
    setenv("HOME", dir.c_str(), 1);  // no user configuration, nothing written outside
    setenv("ZEPH_COM2", (dir / "no-port").c_str(), 1);
    unsetenv("ESCDELAY");
    std::vector<char*> argv;
    for (std::string& a : p.args) {
      if (a == "TEXT") a = p.crlf ? "BENCH.M35" : "TEXT";
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < until) {
    Drain(p, 300, Clock::now());
    if (p.ready.empty() || p.seen.find(p.ready) != std::string::npos) break;
  }
  p.appKeys = p.seen.find("\x1b[?1h") != std::string::npos;
  if (!p.setup.empty()) {
    Send(p, p.setup);
    Drain(p, 200, Clock::now());
  }
  return waitpid(p.pid, nullptr, WNOHANG) == 0;
}

void Stop(Program& p) {
  if (p.pid > 0) {
    kill(p.pid, SIGKILL);
    waitpid(p.pid, nullptr, 0);
  }
  if (p.fd >= 0) close(p.fd);
}

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

struct Figures {
  std::vector<double> ms;
  std::vector<double> bytes, reads;
  void Add(const Sample& s) {
    ms.push_back(s.ms);
    bytes.push_back(static_cast<double>(s.bytes));
    reads.push_back(s.reads);
  }
};

bool Installed(const std::string& cmd) {
  if (cmd.find('/') != std::string::npos) return access(cmd.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= all.size();) {
    std::size_t end = all.find(':', at);
    if (end == std::string::npos) end = all.size();
    if (access((all.substr(at, end - at) + "/" + cmd).c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--reflect") == 0) return Reflect();
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ZEPH [REPETITIONS [NAME...]]\n", argv[0]);
    return 2;
  }
  const std::string zeph = std::filesystem::absolute(argv[1]).string();
  const int reps = argc > 2 ? std::max(5, std::atoi(argv[2])) : 100;
  std::vector<std::string> only(argv + std::min(argc, 3), argv + argc);
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();

  std::vector<Program> all = {
      {"bench alone (floor)", {self, "--reflect"}, false, "", ""},
      {"zeph", {zeph, "COM2", "TEXT"}, true, "", "Zeile"},
      {"vim", {"vim.nox", "-u", "NONE", "-i", "NONE", "-N", "-n", "TEXT"}, false, "i", ""},
      {"vim ruler", {"vim.nox", "-u", "NONE", "-i", "NONE", "-N", "-n", "-c", "set ruler", "TEXT"}, false, "i", ""},
      {"nano", {"nano", "--ignorercfiles", "TEXT"}, false, "", ""},
      {"nano constantshow", {"nano", "--ignorercfiles", "--constantshow", "TEXT"}, false, "", ""},
      {"mcedit", {"mcedit", "TEXT"}, false, "", ""},
  };
  // Another build of zeph beside this one, e.g. the one before a change.
  if (const char* before = std::getenv("LATENCY_BENCH_BEFORE"); before != nullptr && *before != '\0')
    all.insert(all.begin() + 2, Program{"zeph before", {std::filesystem::absolute(before).string(), "COM2", "TEXT"}, true, "", "Zeile"});
  std::vector<Program> progs;
  for (Program& p : all) {
    if (!only.empty() && p.name.rfind("bench", 0) != 0 && p.name != "zeph before" && std::find(only.begin(), only.end(), p.name) == only.end())
      continue;
    if (!Installed(p.args[0])) {
      std::printf("%-20s not installed, left out\n", p.name.c_str());
      continue;
    }
    progs.push_back(p);
  }

  auto dir = std::filesystem::temp_directory_path() / ("zeph-latency-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    FILE* lf = std::fopen((dir / "TEXT").c_str(), "wb");
    FILE* crlf = std::fopen((dir / "BENCH.M35").c_str(), "wb");
    for (int i = 1; i <= 5000; ++i) {
      std::fprintf(lf, "ZEILE%05d  SETZE P1.%d, %d   ; Kommentar zur Zeile\n", i, i % 8, i % 256);
      std::fprintf(crlf, "%sZEILE%05d  SETZE P1.%d, %d   ; Kommentar zur Zeile", i > 1 ? "\r\n" : "", i, i % 8, i % 256);
    }
    std::fclose(lf);
    std::fclose(crlf);
  }
  for (Program& p : progs)
    if (!Start(p, dir)) std::printf("%-20s did not start\n", p.name.c_str());

  const std::size_t n = progs.size();
  std::vector<Figures> typed(n), down(n), scroll(n);
  std::mt19937 shuffle(12345);
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  auto untimed = [&](Program& p, const std::string& key) { Key(p, key); };

  // Each program in its own order within a repetition, so that none is always first after
  // the bench's own pause.
  auto round = [&](auto&& each) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (std::size_t i : order) each(i, progs[i]);
  };
  // Five lines down, the cursor in column 20 of a line.
  for (Program& p : progs) {
    for (int i = 0; i < 5; ++i) untimed(p, Down(p));
    for (int i = 0; i < 19; ++i) untimed(p, Right(p));
  }
  // A character typed in the middle of a line: twenty to a line, then the same place on the next.
  for (int r = 0; r < reps; ++r)
    round([&](std::size_t i, Program& p) {
      if (r > 0 && r % 20 == 0) {
        untimed(p, Down(p));
        for (int i = 0; i < 20; ++i) untimed(p, Left(p));
      }
      typed[i].Add(Key(p, "x"));
    });
  // A Down inside the window, and an Up back before the next.
  for (int r = 0; r < reps; ++r)
    round([&](std::size_t i, Program& p) {
      down[i].Add(Key(p, Down(p)));
      untimed(p, Up(p));
    });
  // To the bottom of the window; from there every Down scrolls.
  for (Program& p : progs)
    for (int i = 0; i < 30; ++i) untimed(p, Down(p));
  for (int r = 0; r < reps; ++r) round([&](std::size_t i, Program& p) { scroll[i].Add(Key(p, Down(p))); });

  for (Program& p : progs) Stop(p);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  std::printf("key to last byte, ms: median / 90th percentile of %d keys each, interleaved"
              " (bytes per key, reads per key: medians)\n", reps);
  std::printf("%-20s %-26s %-26s %-26s\n", "", "typed character", "Down", "Down that scrolls");
  const double floor = progs.empty() ? 0 : Quantile(scroll[0].ms, 0.5);
  for (std::size_t i = 0; i < n; ++i) {
    auto cell = [](const Figures& f) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.3f / %.3f (%4.0f B, %.0f)", Quantile(f.ms, 0.5), Quantile(f.ms, 0.9),
                    Quantile(f.bytes, 0.5), Quantile(f.reads, 0.5));
      return std::string(buf);
    };
    std::printf("%-20s %-26s %-26s %-26s\n", progs[i].name.c_str(), cell(typed[i]).c_str(), cell(down[i]).c_str(),
                cell(scroll[i]).c_str());
  }
  std::printf("the bench's own share (its floor, the scrolling column's median): %.3f ms\n", floor);
  return 0;
}
