// zephc beside the 8051 assemblers on the same program at every size, from an empty file to
// 30,000 lines: zephc, sdas8051 + sdld (assemble, then link to Intel HEX) and as31. For each it
// prints the median wall time of a run, the ratio to the fastest peer and the peak memory of the
// program's own process, and whether the peers give the same bytes as zephc. The three take
// turns run by run, so that the load of a shared machine weighs on each alike.
//
// The program is generated: procedures and loops with conditional exits from BRIX.TAB, next to
// the assembly each line stands for, until the code image (8 KB) is full; a longer source
// goes on with comment lines, which every one of the three reads and skips.
//
// Peak memory is the high-water mark of the child's own address space, read from /proc while
// the child stops at its exit under ptrace. The resource usage that wait4 reports would not do:
// a child that the bench starts counts the bench's own resident set as its first figure.
//
// usage: compiler_bench ZEPHC BRIX.TAB [RUNS]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Measure {
  double seconds = 0;  // median wall time of one run
  long peakKb = 0;     // high-water mark of the program's own resident set
  bool ok = true;
  bool found = true;
};

std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

bool OnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string d;
  while (std::getline(dirs, d, ':'))
    if (!d.empty() && access((d + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

// One run under ptrace, stopped at its exit: VmHWM of its own memory.
long PeakKb(const std::vector<std::string>& args) {
  auto argv = Argv(args);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return 0;
  long kb = 0;
  int status = 0;
  while (waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    int sig = WSTOPSIG(status);
    if (sig == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXIT) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/status");
      std::string l;
      while (std::getline(in, l))
        if (l.rfind("VmHWM:", 0) == 0) kb = std::atol(l.c_str() + 6);
      ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    } else if (sig == SIGTRAP) {
      // The stop after the exec: from here on only the exit is of interest.
      ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
      ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    } else {
      ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(sig)));
    }
  }
  return kb;
}

using Chain = std::vector<std::vector<std::string>>;  // the steps of one tool chain

// Runs one step with its output to /dev/null; false when it could not start or failed.
bool RunStep(const std::vector<std::string>& step) {
  auto argv = Argv(step);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int status = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  if (rc == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs each chain `runs` times in `dir`, the chains in turn within each round, so that a busy
// spell of the machine falls on all of them alike.
std::vector<Measure> Time(const std::vector<Chain>& chains, const std::filesystem::path& dir, int runs) {
  std::vector<Measure> m(chains.size());
  std::vector<std::vector<double>> times(chains.size());
  for (std::size_t c = 0; c < chains.size(); ++c)
    for (const auto& s : chains[c])
      if (!OnPath(s[0])) m[c].found = m[c].ok = false;
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  // One round first, untimed: the programs and their files come into the page cache.
  for (int r = -1; r < runs; ++r) {
    for (std::size_t c = 0; c < chains.size(); ++c) {
      if (!m[c].found) continue;
      auto t0 = std::chrono::steady_clock::now();
      for (const auto& s : chains[c])
        if (!RunStep(s)) m[c].ok = false;
      if (r >= 0) times[c].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  for (std::size_t c = 0; c < chains.size(); ++c) {
    if (!m[c].found) continue;
    for (const auto& s : chains[c]) m[c].peakKb = std::max(m[c].peakKb, PeakKb(s));
    std::sort(times[c].begin(), times[c].end());
    m[c].seconds = times[c][times[c].size() / 2];
  }
  std::filesystem::current_path(cwd);
  return m;
}

std::map<unsigned, unsigned char> ParseHex(const std::string& text) {
  std::map<unsigned, unsigned char> bytes;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) {
    if (l.size() < 11 || l[0] != ':' || l.substr(7, 2) != "00") continue;
    unsigned n = std::stoul(l.substr(1, 2), nullptr, 16), a = std::stoul(l.substr(3, 4), nullptr, 16);
    for (unsigned i = 0; i < n && 9 + 2 * i + 2 <= l.size(); ++i)
      bytes[a + i] = static_cast<unsigned char>(std::stoul(l.substr(9 + 2 * i, 2), nullptr, 16));
  }
  return bytes;
}

std::string Read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The source of `target` lines and the assembly it stands for (labels only: as31 knows no
// location counter in operands).
struct Program {
  std::string src, asmText;
  int lines = 0, bytes = 0;
};

Program Generate(int target) {
  Program g;
  int bytes = 0x50, procs = 0, loops = 0, n = 0;
  auto line = [&](const std::string& s, const std::string& a, int b) {
    g.src += s + "\r\n";
    g.asmText += a + "\n";
    bytes += b;
    ++g.lines;
  };
  if (target == 0) return g;
  // Room for the last line, ENDE.
  int room = target - 1;
  for (; procs < 150 && g.lines + 5 <= room; ++procs) {
    std::string p = "UP" + std::to_string(procs);
    line("PROZEDUR " + p, p + ":", 0);
    line("  AUSGABE_P1", "\tmov 0x90,a", 2);
    line("  PLUS " + std::to_string(procs % 200), "\tadd a,#" + std::to_string(procs % 200), 2);
    line("  WARTE_MS 10",
         "\tmov r7,#10\n" + p + "w: mov r6,#203\n" + p + "a: djnz r6," + p + "a\n" + p + "b: djnz r6," + p +
             "b\n\tdjnz r7," + p + "w",
         10);
    line("ZURUECK", "\tret", 1);
  }
  while (procs > 0 && bytes + 40 < 8191 && g.lines + 7 <= room) {
    std::string id = std::to_string(loops);
    std::string l = "L" + id, e = "E" + id, p = "UP" + std::to_string(loops % procs);
    int v = loops % 256;
    line("SCHLEIFE", l + ": sjmp " + l + "s\n\tljmp 0\n" + l + "s:", 5);
    line("  LADE " + std::to_string(v), "\tmov a,#" + std::to_string(v), 2);
    line("  " + p + " " + std::to_string((v + 1) % 256),
         "\tmov a,#" + std::to_string((v + 1) % 256) + "\n\tlcall " + p, 5);
    line("  ERHOEHE", "\tinc a", 1);
    line("  BIT_KIPPE 91H", "\tcpl 0x91", 2);
    line("  RAUS_WENN_GLEICH " + std::to_string((v + 7) % 256),
         "\tcjne a,#" + std::to_string((v + 7) % 256) + "," + l + "n\n\tljmp " + e + "\n" + l + "n:", 6);
    line("SCHLEIFE_ENDE", "\tljmp " + l + "\n" + e + ":", 3);
    ++loops;
  }
  while (g.lines < room) {
    std::string c = "; Kommentar " + std::to_string(++n);
    line(c, c, 0);
  }
  line("ENDE", "E_:\tsjmp E_", 2);
  g.bytes = bytes - 0x50;
  return g;
}

bool SameBytes(const std::map<unsigned, unsigned char>& ours, const std::map<unsigned, unsigned char>& theirs) {
  // zephc's HEX holds the image from index 0 on; the program itself starts at 50H.
  for (const auto& [a, b] : ours)
    if (a >= 0x50 && !theirs.count(a)) return false;
  for (const auto& [a, b] : theirs) {
    auto it = ours.find(a);
    if (it == ours.end() || it->second != b) return false;
  }
  return true;
}

std::string Figure(const Measure& m, double best) {
  char buf[96];
  if (!m.found) return "      (not installed)      ";
  std::snprintf(buf, sizeof buf, "%7.2f ms %5.2fx %6ld KB%s", m.seconds * 1e3, best > 0 ? m.seconds / best : 0,
                m.peakKb, m.ok ? "" : "!");
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  std::string zephc = std::filesystem::absolute(argc > 1 ? argv[1] : "zephc").string();
  std::string table = argc > 2 ? argv[2] : "BRIX.TAB";
  int runs = argc > 3 ? std::atoi(argv[3]) : 21;
  auto dir = std::filesystem::temp_directory_path() / ("zeph-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(table, dir / "BRIX.TAB", std::filesystem::copy_options::overwrite_existing);

  std::printf("median of %d runs; ratio to the fastest assembler; peak memory of the program's own process\n",
              runs);
  std::printf("%6s %6s | %-27s | %-27s | %-27s | same bytes\n", "lines", "code", "zephc", "sdas8051 + sdld",
              "as31");
  for (int target : {0, 100, 1000, 3000, 10000, 30000}) {
    Program g = Generate(target);
    std::ofstream(dir / "BENCH.M35", std::ios::binary) << g.src;
    std::ofstream(dir / "bench.asm", std::ios::binary) << "\t.area CODE (ABS)\n\t.org 0x50\n" << g.asmText;
    std::ofstream(dir / "as31.asm", std::ios::binary) << "\t.org 0x50\n" << g.asmText;
    std::error_code ec;
    for (const char* f : {"bench.hex", "bench.ihx", "as31.hex"}) std::filesystem::remove(dir / f, ec);
    std::vector<Measure> all = Time({{{zephc, "-t", "BRIX.TAB", "-P", "0", "-a", "80", "-o", "bench.hex", "BENCH.M35"}},
                                     {{"sdas8051", "-o", "bench.asm"}, {"sdld", "-i", "bench.ihx", "bench.rel"}},
                                     {{"as31", "-Fhex", "as31.asm"}}},
                                    dir, runs);
    const Measure &z = all[0], &s = all[1], &a = all[2];
    double best = 0;
    for (const Measure* m : {&s, &a})
      if (m->found && m->ok && (best == 0 || m->seconds < best)) best = m->seconds;
    auto ours = ParseHex(Read(dir / "bench.hex"));
    std::string same;
    if (s.found) same += SameBytes(ours, ParseHex(Read(dir / "bench.ihx"))) ? "sdas yes" : "sdas NO";
    if (a.found) same += std::string(same.empty() ? "" : ", ") + (SameBytes(ours, ParseHex(Read(dir / "as31.hex"))) ? "as31 yes" : "as31 NO");
    std::printf("%6d %6d | %s | %s | %s | %s\n", g.lines, g.bytes, Figure(z, best).c_str(), Figure(s, best).c_str(),
                Figure(a, best).c_str(), same.c_str());
  }
  std::printf("(! = the program failed)\n");
  if (std::getenv("ZEPH_BENCH_KEEP")) std::printf("files kept in %s\n", dir.c_str());
  else std::filesystem::remove_all(dir);
  return 0;
}
