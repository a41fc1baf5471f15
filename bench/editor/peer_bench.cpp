// The same keys to another terminal editor (vim, nano, mcedit) on the same 5000-line text, in
// an 80 x 25 pseudo-terminal with TERM=xterm-256color: the bytes it writes per typed
// character in the middle of a line, per Down inside the window and per Down that scrolls
// (with the time from the key to its last byte), for 40 Downs at key-repeat pace, and per
// PgDn (divided by the lines a page moves, which the caller names). editor_bench prints the
// same figures for zeph; peers.sh runs both.
//
// usage: peer_bench NAME PAGE_LINES SETUP_KEYS COMMAND [ARGS...]   (the text file is TEXT in
// the scratch directory, named where COMMAND's arguments say "TEXT"; PEER_BENCH_LINES gives
// its lines, 5000 unless set)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class Far {
 public:
  explicit Far(int fd) : fd_(fd) {}
  long Drain(int settleMs, Clock::time_point* last = nullptr, Clock::time_point until = Clock::time_point::max()) {
    long n = 0;
    for (;;) {
      int wait = settleMs;
      if (until != Clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) break;
        wait = std::min<int>(wait, static_cast<int>(left));
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, wait) <= 0) {
        if (until == Clock::time_point::max()) break;
        continue;
      }
      char buf[65536];
      const ssize_t r = read(fd_, buf, sizeof buf);
      if (r <= 0) break;
      n += r;
      seen_.append(buf, static_cast<std::size_t>(r));
      if (seen_.size() > 100000) seen_.erase(0, seen_.size() - 1000);
      if (last) *last = Clock::now();
    }
    return n;
  }
  void Send(const std::string& s) {
    if (write(fd_, s.data(), s.size()) < 0) std::perror("write");
  }
  // Application cursor keys asked for: arrows then come as ESC O x.
  bool AppKeys() const { return seen_.find("\x1b[?1h") != std::string::npos; }

 private:
  int fd_;
  std::string seen_;
};

constexpr int Settle = 40;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s NAME PAGE_LINES SETUP_KEYS COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  const std::string name = argv[1];
  const int pageLines = std::max(1, std::atoi(argv[2]));
  const std::string setup = argv[3];
  auto dir = std::filesystem::temp_directory_path() / ("zeph-peer-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    FILE* f = std::fopen((dir / "TEXT").c_str(), "wb");
    const char* lines = std::getenv("PEER_BENCH_LINES");
    const int count = lines ? std::max(100, std::atoi(lines)) : 5000;
    for (int i = 1; i <= count; ++i)
      std::fprintf(f, "ZEILE%05d  SETZE P1.%d, %d   ; Kommentar zur Zeile\n", i, i % 8, i % 256);
    std::fclose(f);
  }
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, &ws);
  if (child < 0) {
    std::perror("forkpty");
    return 1;
  }
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("TERM", "xterm-256color", 1);
    setenv("HOME", dir.c_str(), 1);  // no user configuration, nothing written outside
    std::vector<char*> args;
    for (int i = 4; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  Far far(master);
  far.Drain(500);
  const std::string down = far.AppKeys() ? "\x1bOB" : "\x1b[B";
  const std::string right = far.AppKeys() ? "\x1bOC" : "\x1b[C";
  if (!setup.empty()) {
    far.Send(setup);
    far.Drain(200);
  }
  auto perKey = [&](const std::string& key, int count, double* lagMs) {
    long total = 0;
    double lag = 0;
    for (int i = 0; i < count; ++i) {
      const auto sent = Clock::now();
      Clock::time_point last = sent;
      far.Send(key);
      total += far.Drain(Settle, &last);
      lag += Ms(last - sent);
    }
    if (lagMs) *lagMs = lag / count;
    return static_cast<double>(total) / count;
  };
  for (int i = 0; i < 19; ++i) perKey(right, 1, nullptr);
  const double typed = perKey("x", 40, nullptr);
  const double downMove = perKey(down, 8, nullptr);
  for (int i = 0; i < 30; ++i) perKey(down, 1, nullptr);  // to the bottom of the window
  double lag = 0;
  const double downScroll = perKey(down, 40, &lag);
  long held = 0;
  for (int i = 0; i < 40; ++i) {
    far.Send(down);
    held += far.Drain(33, nullptr, Clock::now() + std::chrono::milliseconds(33));
  }
  held += far.Drain(Settle);
  const double page = perKey("\x1b[6~", 20, nullptr);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(master);
  std::printf("%-26s typed %6.1f  down %6.1f  scroll %6.1f (%.2f ms)  40 held downs %6ld  PgDn/row %5.1f\n",
              name.c_str(), typed, downMove, downScroll, lag, held, page / pageLines);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
