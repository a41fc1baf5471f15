// Compiles the largest program that fits the code image with zephc and assembles the same
// program, written as 8051 assembly, with sdas8051; prints both times, their ratio and both
// peak memories, and whether the two give the same bytes.
//
// The program is generated: procedures and loops with conditional exits from BRIX.TAB, about
// 8 KB of code in a few thousand lines, next to the assembly each line stands for.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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
  double seconds = 0;   // median wall time of one run
  long peakKb = 0;      // largest resident set of one run
  bool ok = true;
};

// Runs argv[0] (looked up on PATH) in `dir` `runs` times.
Measure Time(const std::vector<std::string>& args, const std::filesystem::path& dir, int runs) {
  Measure m;
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    int status = 0;
    struct rusage ru {};
    if (rc == 0) wait4(pid, &status, 0, &ru);
    auto t1 = std::chrono::steady_clock::now();
    std::filesystem::current_path(cwd);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) m.ok = false;
    times.push_back(std::chrono::duration<double>(t1 - t0).count());
    m.peakKb = std::max(m.peakKb, ru.ru_maxrss);
  }
  std::sort(times.begin(), times.end());
  m.seconds = times[times.size() / 2];
  return m;
}

std::map<unsigned, unsigned char> ParseHex(const std::string& text) {
  std::map<unsigned, unsigned char> bytes;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) {
    if (l.size() < 11 || l[0] != ':' || l.substr(7, 2) != "00") continue;
    unsigned n = std::stoul(l.substr(1, 2), nullptr, 16), a = std::stoul(l.substr(3, 4), nullptr, 16);
    for (unsigned i = 0; i < n; ++i) bytes[a + i] = static_cast<unsigned char>(std::stoul(l.substr(9 + 2 * i, 2), nullptr, 16));
  }
  return bytes;
}

std::string Read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string zephc = argc > 1 ? argv[1] : "zephc";
  std::string table = argc > 2 ? argv[2] : "BRIX.TAB";
  int runs = argc > 3 ? std::atoi(argv[3]) : 9;
  auto dir = std::filesystem::temp_directory_path() / ("zeph-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(table, dir / "BRIX.TAB", std::filesystem::copy_options::overwrite_existing);

  // Code starts at 50H (start page 0) and may grow to the limit of 8191 bytes.
  std::string src, asmText = "\t.area CODE (ABS)\n\t.org 0x50\n";
  int bytes = 0x50, lines = 0, procs = 0, loops = 0;
  auto line = [&](const std::string& s, const std::string& a, int n) {
    src += s + "\r\n";
    asmText += a + "\n";
    bytes += n;
    ++lines;
  };
  src += "; Benchmark: Prozeduren und Schleifen bis der Code voll ist\r\n";
  ++lines;
  for (; procs < 150; ++procs) {
    std::string p = "UP" + std::to_string(procs);
    line("PROZEDUR " + p, p + ":", 0);
    line("  AUSGABE_P1", "\tmov 0x90,a", 2);
    line("  PLUS " + std::to_string(procs % 200), "\tadd a,#" + std::to_string(procs % 200), 2);
    line("  WARTE_MS 10", "\tmov r7,#10\n" + p + "w: mov r6,#203\n\tdjnz r6,.\n\tdjnz r6,.\n\tdjnz r7," + p + "w", 10);
    line("ZURUECK", "\tret", 1);
  }
  while (bytes + 40 < 8191) {
    std::string l = "L" + std::to_string(loops), e = "E" + std::to_string(loops), p = "UP" + std::to_string(loops % procs);
    int v = loops % 256;
    line("SCHLEIFE", l + ": sjmp .+5\n\tljmp 0", 5);
    line("  LADE " + std::to_string(v), "\tmov a,#" + std::to_string(v), 2);
    line("  " + p + " " + std::to_string((v + 1) % 256), "\tmov a,#" + std::to_string((v + 1) % 256) + "\n\tlcall " + p, 5);
    line("  ERHOEHE", "\tinc a", 1);
    line("  BIT_KIPPE 91H", "\tcpl 0x91", 2);
    line("  RAUS_WENN_GLEICH " + std::to_string((v + 7) % 256), "\tcjne a,#" + std::to_string((v + 7) % 256) + ",.+6\n\tljmp " + e, 6);
    line("SCHLEIFE_ENDE", "\tljmp " + l + "\n" + e + ":", 3);
    ++loops;
  }
  line("ENDE", "\tsjmp .", 2);
  std::ofstream(dir / "BENCH.M35", std::ios::binary) << src;
  std::ofstream(dir / "bench.asm", std::ios::binary) << asmText;

  Measure z = Time({zephc, "-t", "BRIX.TAB", "-P", "0", "-a", "80", "-o", "bench.hex", "BENCH.M35"}, dir, runs);
  Measure s = Time({"sdas8051", "-o", "bench.asm"}, dir, runs);
  Measure sl = Time({"sdld", "-i", "bench.ihx", "bench.rel"}, dir, 1);
  auto ours = ParseHex(Read(dir / "bench.hex"));
  auto theirs = ParseHex(Read(dir / "bench.ihx"));
  bool same = !theirs.empty();
  for (const auto& [a, b] : theirs) same = same && ours.count(a) && ours[a] == b;

  std::printf("program: %d lines, %d bytes of code (%d procedures, %d loops)\n", lines, bytes - 0x50, procs, loops);
  std::printf("zephc:    %8.3f ms  peak %6ld KB%s\n", z.seconds * 1e3, z.peakKb, z.ok ? "" : "  (failed)");
  std::printf("sdas8051: %8.3f ms  peak %6ld KB%s\n", s.seconds * 1e3, s.peakKb, s.ok ? "" : "  (failed or missing)");
  if (s.ok && s.seconds > 0) std::printf("ratio zephc / sdas8051: %.2f\n", z.seconds / s.seconds);
  std::printf("same bytes as sdas8051 + sdld: %s\n", same && sl.ok ? "yes" : "no");
  if (std::getenv("ZEPH_BENCH_KEEP")) std::printf("files kept in %s\n", dir.c_str());
  else std::filesystem::remove_all(dir);
  return z.ok ? 0 : 1;
}
