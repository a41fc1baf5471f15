// An editor started on a 10 MB source in an 80 x 25 pseudo-terminal (TERM=xterm-256color): the
// time from the start to the settled first screen of the text, and the peak memory of the
// editor's own process (VmHWM) once it shows it. The same program measures zeph and its peers;
// large_text.sh runs them side by side.
//
// usage: large_text_bench NAME MEGABYTES KEYS crlf|lf COMMAND [ARGS...]   (the text is TEXT in
// the scratch directory, named where COMMAND's arguments say "TEXT"; KEYS are sent at the start,
// e.g. the key that takes zeph from its banner and main menu into the editor)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

long PeakKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string l;
  long kb = 0;
  while (std::getline(in, l))
    if (l.rfind("VmHWM:", 0) == 0) kb = std::atol(l.c_str() + 6);
  return kb;
}

// Reads until the terminal has been quiet for `settleMs`; the time of the last byte.
Clock::time_point Settle(int fd, int settleMs, Clock::time_point start) {
  Clock::time_point last = start;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, settleMs) <= 0) break;
    char buf[65536];
    if (read(fd, buf, sizeof buf) <= 0) break;
    last = Clock::now();
  }
  return last;
}

std::string Unescape(const std::string& s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      r += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      r += s[i];
    }
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s NAME MEGABYTES KEYS crlf|lf COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  std::string name = argv[1];
  double mb = std::atof(argv[2]);
  std::string keys = Unescape(argv[3]);
  std::string end = std::string(argv[4]) == "crlf" ? "\r\n" : "\n";
  auto dir = std::filesystem::temp_directory_path() / ("zeph-large-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string text;
  const std::size_t size = static_cast<std::size_t>(mb * 1024 * 1024);
  // Lines of 150 characters: 10 MB stay within the 65535 lines a source may have.
  for (int i = 0; text.size() < size; ++i) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "ZEILE%05d  SETZE P1.%d, %d   ; Kommentar zur Zeile", i % 100000, i % 8, i % 256);
    std::string l = buf;
    while (l.size() < 150) l += " ...";
    l.resize(150);
    text += l + end;
  }
  text.resize(size);
  std::ofstream(dir / "TEXT.M35", std::ios::binary) << text;
  std::vector<std::string> args;
  for (int i = 5; i < argc; ++i) args.push_back(std::string(argv[i]) == "TEXT" ? (dir / "TEXT.M35").string() : argv[i]);

  winsize ws{25, 80, 0, 0};
  int master = -1;
  auto t0 = Clock::now();
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("TERM", "xterm-256color", 1);
    std::vector<char*> av;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    execvp(av[0], av.data());
    _exit(127);
  }
  if (pid < 0) return 1;
  if (!keys.empty() && write(master, keys.data(), keys.size()) < 0) std::perror("write");
  auto last = Settle(master, 1000, t0);
  long kb = PeakKb(pid);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(master);
  std::filesystem::remove_all(dir);
  std::printf("%-10s %5.1f MB text: start to settled screen %8.1f ms, peak memory %7.1f MB (%.2f x the text)\n",
              name.c_str(), mb, std::chrono::duration<double, std::milli>(last - t0).count(), kb / 1024.0,
              kb / 1024.0 / mb);
  return 0;
}
