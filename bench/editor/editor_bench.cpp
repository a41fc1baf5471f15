// What the editor costs: the time to load and to save a 1 MB source file, and, with the editor
// on a 5000-line text running on the real terminal backend inside a pseudo-terminal (80 x 25,
// xterm-256color), the bytes written to the terminal per key:
//   - a character typed in the middle of a line (insert mode),
//   - Down with the cursor moving inside the window, and Down scrolling the window,
//   - PgDn held down (keys arriving every 33 ms, the usual auto-repeat), with the text rows
//     drawn per key and the time from the last key to the final picture.
// A key's output counts as complete when the terminal has been quiet for the settle time.
//
// usage: editor_bench [ROUNDS [LINES]]   (LINES of text, 5000 unless given; 20000 are 1 MB)
#include "editor/editor.h"
#include "editor/text_buffer.h"
#include "platform/clock.h"
#include "platform/headless/headless.h"
#include "platform/terminal/terminal_backend.h"
#include "ui/ui.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string SourceLine(int i) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "ZEILE%05d  SETZE P1.%d, %d   ; Kommentar zur Zeile", i, i % 8,
                i % 256);
  return buf;
}

void FileFigures(int rounds) {
  std::string file;
  int lines = 0;
  while (file.size() < 1000000) {
    file += SourceLine(++lines);
    file += "\r\n";
  }
  std::string error;
  FILE* f = std::fopen("big.M35", "wb");
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  std::vector<double> load, save;
  zeph::TextBuffer text;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    text.LoadText("big.M35", error);
    load.push_back(Ms(Clock::now() - t0));
    t0 = Clock::now();
    text.SaveText("out.M35", error);
    save.push_back(Ms(Clock::now() - t0));
  }
  std::printf("1 MB file (%zu bytes, %d lines): load %.2f ms, save %.2f ms (median of %d)\n",
              file.size(), lines + 1, Median(load), Median(save), rounds);
}

// The far end of the pseudo-terminal: sends keys, counts what the program writes.
class Terminal {
 public:
  explicit Terminal(int master) : fd_(master) {}

  // Reads until quiet for `settleMs`; returns the byte count and the time of the last byte.
  long Drain(int settleMs, Clock::time_point* last = nullptr) {
    return DrainUntil(Clock::time_point::max(), settleMs, last);
  }
  // With EDITOR_BENCH_DUMP set, what came last is kept for a look at the bytes.
  std::string Kept;
  // The same, but stops at `until` at the latest.
  long DrainUntil(Clock::time_point until, int settleMs, Clock::time_point* last = nullptr) {
    long n = 0;
    for (;;) {
      int wait = settleMs;
      if (until != Clock::time_point::max()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) break;
        wait = std::min<int>(wait, static_cast<int>(left.count()));
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, wait) <= 0) {
        if (until == Clock::time_point::max()) break;
        continue;
      }
      char buf[65536];
      ssize_t r = read(fd_, buf, sizeof buf);
      if (r <= 0) break;
      n += r;
      if (std::getenv("EDITOR_BENCH_DUMP")) Kept.append(buf, static_cast<std::size_t>(r));
      if (last) *last = Clock::now();
    }
    return n;
  }
  void Send(const std::string& bytes) {
    if (write(fd_, bytes.data(), bytes.size()) < 0) std::perror("write");
  }

 private:
  int fd_;
};

constexpr int Settle = 40;

// Bytes per key, and in `lagMs` the mean time from a key to its last byte.
double PerKey(Terminal& t, const std::string& key, int count, double* lagMs = nullptr) {
  long total = 0;
  double lag = 0;
  for (int i = 0; i < count; ++i) {
    t.Kept.clear();
    const auto sent = Clock::now();
    Clock::time_point last = sent;
    t.Send(key);
    total += t.Drain(Settle, &last);
    lag += Ms(last - sent);
  }
  if (lagMs) *lagMs = lag / count;
  if (std::getenv("EDITOR_BENCH_DUMP")) {
    std::string shown;
    for (unsigned char c : t.Kept) {
      if (c == 0x1b) shown += "\\e";
      else if (c < 32) shown += "^" + std::string(1, static_cast<char>(c + 64));
      else shown.push_back(static_cast<char>(c));
    }
    std::fprintf(stderr, "last key's bytes (%zu): %s\n", t.Kept.size(), shown.c_str());
  }
  return static_cast<double>(total) / count;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int textLines = argc > 2 ? std::max(100, std::atoi(argv[2])) : 5000;
  auto dir = std::filesystem::temp_directory_path() / ("zeph-editor-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);

  FileFigures(rounds);

  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    std::perror("openpty");
    return 1;
  }
  zeph::platform::TerminalOptions options;
  options.InFd = slave;
  options.OutFd = slave;
  options.TermName = "xterm-256color";
  options.RestoreOnSignals = false;
  options.EnableMouse = false;

  Terminal far(master);
  std::atomic<bool> done{false};
  // Drains the start-up output (the terminal set-up) while the backend comes up.
  std::thread drainer([&] {
    while (!done) far.Drain(20);
  });
  zeph::platform::TerminalBackend term(options);
  zeph::platform::RealClock clock;
  zeph::platform::AbsentUartBus uart;
  zeph::platform::FakeProcessRunner process;
  zeph::platform::Platform os{term, term, term, clock, uart, process, {}};
  zeph::Ui ui(os);
  zeph::Settings settings;
  zeph::ProgramState state;
  state.SourceFileName = "BENCH.M35";
  zeph::TextBuffer text;
  std::vector<std::string> lines;
  for (int i = 1; i <= textLines; ++i) lines.push_back(SourceLine(i));
  text.SetLines(lines);
  zeph::Hooks hooks;
  zeph::Editor editor(ui, settings, state, text, hooks);
  state.CursorLine = 2500;
  state.CursorColumn = 20;
  state.CursorRow = 8;
  done = true;
  drainer.join();

  struct Figures {
    double typed = 0, downMove = 0, downScroll = 0, heldPage = 0, rowsPerPage = 0, lagMs = 0;
    double burstPage = 0, burstRows = 0, burstMs = 0;
    double scrollLagMs = 0;
    long heldDowns = 0;
    int heldKeys = 60;
  } fig;

  std::thread driver([&] {
    far.Drain(200);  // the first picture
    fig.typed = PerKey(far, "x", 40);
    fig.downMove = PerKey(far, "\x1b[B", 8);   // rows 8 to 16
    fig.downScroll = PerKey(far, "\x1b[B", 40, &fig.scrollLagMs);
    // 40 Downs at key-repeat pace, the window scrolling: all bytes they cost.
    for (int i = 0; i < 40; ++i) {
      far.Send("\x1b[B");
      fig.heldDowns += far.DrainUntil(Clock::now() + std::chrono::milliseconds(33), 33);
    }
    fig.heldDowns += far.Drain(Settle);
    // Held down: one key every 33 ms, the output read as it comes.
    long rows0 = editor.RowsDrawn;
    long total = 0;
    Clock::time_point lastKey{}, lastByte{};
    for (int i = 0; i < fig.heldKeys; ++i) {
      far.Send("\x1b[6~");
      lastKey = Clock::now();
      total += far.DrainUntil(lastKey + std::chrono::milliseconds(33), 33, &lastByte);
    }
    total += far.Drain(Settle, &lastByte);
    fig.heldPage = static_cast<double>(total) / fig.heldKeys;
    fig.rowsPerPage = static_cast<double>(editor.RowsDrawn - rows0) / fig.heldKeys;
    fig.lagMs = lastByte > lastKey ? Ms(lastByte - lastKey) : 0;
    // Faster than any redraw: the keys all wait when the first arrives (a slow line, a
    // terminal that delivers input in bursts); up again so that there is text to page through.
    std::string ups, downs;
    for (int i = 0; i < fig.heldKeys; ++i) ups += "\x1b[5~";
    for (int i = 0; i < fig.heldKeys; ++i) downs += "\x1b[6~";
    far.Send(ups);
    far.Drain(200);
    rows0 = editor.RowsDrawn;
    auto t0 = Clock::now();
    far.Send(downs);
    fig.burstPage = static_cast<double>(far.Drain(Settle, &lastByte)) / fig.heldKeys;
    fig.burstRows = static_cast<double>(editor.RowsDrawn - rows0) / fig.heldKeys;
    fig.burstMs = Ms(lastByte - t0);
    far.Send("\x1b");
    far.Drain(300);
  });
  editor.EditWorkFile();
  std::thread tail([&] { far.Drain(100); });
  driver.join();
  term.Close();
  tail.join();

  std::printf("editor on a %d-line text in an 80 x 25 pty (bytes written to the terminal):\n", textLines);
  std::printf("  typed character, middle of a line:   %8.1f bytes/key\n", fig.typed);
  std::printf("  Down, cursor moves in the window:    %8.1f bytes/key\n", fig.downMove);
  std::printf("  Down, window scrolls:                %8.1f bytes/key, key to last byte %.2f ms\n",
              fig.downScroll, fig.scrollLagMs);
  std::printf("  40 Downs 33 ms apart, scrolling:     %8ld bytes in all\n", fig.heldDowns);
  std::printf("  PgDn held (%d keys, 33 ms apart):    %8.1f bytes/key, %.1f text rows drawn/key,"
              " final picture %.1f ms after the last key\n",
              fig.heldKeys, fig.heldPage, fig.rowsPerPage, fig.lagMs);
  // A page is LastCursorRow - 1 = 15 lines.
  std::printf("  PgDn held, per text row moved:       %8.1f bytes\n", fig.heldPage / 15);
  std::printf("  PgDn burst (%d keys at once):        %8.1f bytes/key, %.1f text rows drawn/key,"
              " final picture %.1f ms after the burst\n",
              fig.heldKeys, fig.burstPage, fig.burstRows, fig.burstMs);
  std::printf("  cursor ended on line %d\n", state.CursorLine);
  std::error_code ec;
  std::filesystem::current_path("/", ec);
  std::filesystem::remove_all(dir, ec);
  return 0;
}
