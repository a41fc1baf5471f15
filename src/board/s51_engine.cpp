#include "board/s51_engine.h"

#include "board/engine_messages.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zeph::board {

namespace {

// The fds the child sees its serial line and its value change dump on.
constexpr int ChildSerialIn = 3;
constexpr int ChildSerialOut = 4;
constexpr int ChildVcd = 5;
constexpr int ChildPace = 6;

// Output ports beyond P1 and P3: the 80535's P4 and P5 are SFRs of the Siemens type.
constexpr unsigned SfrP4 = 0xE8, SfrP5 = 0xF8;

// The start of the pacing dump s51 reads, in nanoseconds: s51's check of its serial input at
// every cycle, and the outside levels of P1 and P3 (the board's switches), which the
// start-up commands have already set.
constexpr const char* PaceHeader =
    "$timescale 1ns $end\n$scope module pace $end\n"
    "$var wire 32 ! uart0_check_often $end\n$var wire 32 \" port1_pins $end\n"
    "$var wire 32 # port3_pins $end\n$upscope $end\n$enddefinitions $end\n"
    "#0\n$dumpvars\nb0 !\n$end\n";

std::string Binary(std::uint8_t v) {
  std::string bits;
  for (int bit = 7; bit >= 0; --bit) bits += (v >> bit) & 1 ? '1' : '0';
  return bits;
}

// After a byte to the program the input check stays on this long, so that bytes that follow
// closely are taken too.
constexpr auto CheckHold = std::chrono::milliseconds(3);

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool MakePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

void SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// A write to a child that has died must not end this process with SIGPIPE: the signal is held
// back for this thread and swallowed if the write raised it.
ssize_t WriteNoSignal(int fd, const void* data, std::size_t size) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t n = ::write(fd, data, size);
  if (n < 0 && errno == EPIPE) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return n;
}

std::string HexRecord(std::uint16_t address, const std::uint8_t* data, std::size_t count,
                      std::uint8_t type) {
  static const char digits[] = "0123456789ABCDEF";
  std::string line = ":";
  unsigned sum = 0;
  auto put = [&](std::uint8_t b) {
    line.push_back(digits[b >> 4]);
    line.push_back(digits[b & 15]);
    sum += b;
  };
  put(static_cast<std::uint8_t>(count));
  put(static_cast<std::uint8_t>(address >> 8));
  put(static_cast<std::uint8_t>(address & 0xFF));
  put(type);
  for (std::size_t i = 0; i < count; ++i) put(data[i]);
  put(static_cast<std::uint8_t>(-sum & 0xFF));
  line.push_back('\n');
  return line;
}

// The whole memory as Intel HEX, leaving out rows of zeros: the start-up file clears the
// simulated memory first (s51 fills it with noise).
std::string MemoryAsHex(const std::array<std::uint8_t, 65536>& memory) {
  std::string out;
  for (std::size_t a = 0; a < memory.size(); a += 16) {
    bool zero = true;
    for (std::size_t i = 0; i < 16 && zero; ++i) zero = memory[a + i] == 0;
    if (!zero) out += HexRecord(static_cast<std::uint16_t>(a), &memory[a], 16, 0);
  }
  out += ":00000001FF\n";
  return out;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  return static_cast<bool>(f);
}

std::string HexWord(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", v & 0xFFFF);
  return buf;
}

std::string TempBase() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? std::string(t) : std::string("/tmp");
}

}  // namespace

std::string S51CpuTypeFor(const std::string& processor) {
  return processor == "80535" ? "C517" : "8051";
}

unsigned ProgramPage(const std::array<std::uint8_t, 65536>& memory, std::uint16_t startAddress) {
  // Protocols 3 and 4 start at a jump the loader stored (LJMP StartPage * 256); protocol 2
  // starts at the program's first byte.
  if (memory[startAddress] == 0x02) {
    const std::uint8_t hi = memory[static_cast<std::uint16_t>(startAddress + 1)];
    const std::uint8_t lo = memory[static_cast<std::uint16_t>(startAddress + 2)];
    if (lo == 0x00) return hi;
  }
  return startAddress >> 8;
}

S51Engine::S51Engine(S51Options options) : options_(std::move(options)) {}

S51Engine::~S51Engine() { Stop(); }

std::string S51Engine::Locate(const std::string& program) {
  if (program.empty()) return {};
  auto usable = [](const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string::npos) return usable(program) ? program : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t pos = 0;
  while (pos <= dirs.size()) {
    std::size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(pos, end - pos);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (usable(candidate)) return candidate;
    pos = end + 1;
  }
  return {};
}

bool S51Engine::Start(const std::array<std::uint8_t, 65536>& memory,
                      std::uint16_t startAddress, bool is8048, std::string& message) {
  const bool ok = StartChild(memory, startAddress, is8048, message);
  message_ = ok ? std::string() : message;
  return ok;
}

bool S51Engine::StartChild(const std::array<std::uint8_t, 65536>& memory,
                           std::uint16_t startAddress, bool is8048, std::string& message) {
  Stop();
  if (is8048) {
    message = kNo8048EngineMessage;
    return false;
  }
  const std::string program = Locate(options_.Program);
  if (program.empty()) {
    message = kNoS51Message;
    return false;
  }

  std::string tmpl = TempBase() + "/zeph-s51-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) {
    message = kS51FailedMessage;
    return false;
  }
  tempDir_ = buf.data();
  const std::string hexPath = tempDir_ + "/program.hex";
  const std::string cfgPath = tempDir_ + "/start.cmd";

  // The start-up commands, run by s51 before its console takes over.
  std::string cfg;
  cfg += "fill rom 0 0xffff 0\n";
  cfg += "file \"" + hexPath + "\"\n";
  // MOVX reaches the same RAM the code runs from, as on the board.
  cfg += "memory create addressdecoder xram 0 0xffff rom_chip 0\n";
  hasP45_ = options_.CpuType.find("517") != std::string::npos;
  if (hasP45_) {
    // The 80535's ports leave reset high, as P1 and P3 do.
    char line[64];
    for (unsigned sfr : {SfrP4, SfrP5}) {
      std::snprintf(line, sizeof line, "set memory sfr 0x%02X 0xFF\n", sfr);
      cfg += line;
    }
  }
  cfg += "set hw vcd[0] output \"/dev/fd/" + std::to_string(ChildVcd) + "\"\n";
  // The ports' values, not the SFRs: a bit operation (SETB P1.0) changes the port without a
  // write to the SFR cell, and only the port's value sees it. P4 and P5 have no port element
  // in s51, so their SFRs it is: the table writes them whole (MOV P4,...).
  cfg += "set hw vcd[0] add port1_value\n";
  cfg += "set hw vcd[0] add port3_value\n";
  if (hasP45_) {
    cfg += "set hw vcd[0] add sfr 0xe8\n";
    cfg += "set hw vcd[0] add sfr 0xf8\n";
  }
  cfg += "set hw vcd[0] start\n";
  cfg += PinCommands();
  if (options_.Paced) {
    cfg += "set hw vcd[0] new 1\n";
    cfg += "set hw vcd[1] input \"/dev/fd/" + std::to_string(ChildPace) + "\"\n";
    cfg += "set hw vcd[1] start\n";
  } else {
    cfg += "uart0_check_often=1\n";
  }
  if (options_.PresetUart) {
    // What the resident loader leaves behind: mode 1 with the receiver on, timer 1 in auto
    // reload at 0xFD with SMOD set: 19200 Bd at 11.0592 MHz.
    cfg += "TMOD=0x20\nTH1=0xFD\nTL1=0xFD\nPCON=0x80\nSCON=0x50\nTCON=0x40\n";
  }
  // The resident monitor's interrupt vectors: each passes on to the same offset in the
  // program's page (StartPage * 256 + vector), as the compiler places INTERRUPT code.
  if (const unsigned page = ProgramPage(memory, startAddress); page != 0) {
    for (unsigned v : {0x03u, 0x0Bu, 0x13u, 0x1Bu, 0x23u, 0x2Bu}) {
      char line[64];
      std::snprintf(line, sizeof line, "set memory rom 0x%02X 0x02 0x%02X 0x%02X\n", v, page, v);
      cfg += line;
    }
  }
  cfg += "pc " + HexWord(startAddress) + "\n";
  cfg += "run\n";
  if (!WriteFile(hexPath, MemoryAsHex(memory)) || !WriteFile(cfgPath, cfg)) {
    CloseAll();
    message = kS51FailedMessage;
    return false;
  }

  int conIn[2] = {-1, -1}, conOut[2] = {-1, -1}, serIn[2] = {-1, -1}, serOut[2] = {-1, -1},
      vcd[2] = {-1, -1}, wake[2] = {-1, -1}, pace[2] = {-1, -1};
  auto closePipes = [&] {
    for (int* p : {conIn, conOut, serIn, serOut, vcd, wake, pace}) {
      CloseFd(p[0]);
      CloseFd(p[1]);
    }
  };
  bool ok = MakePipe(conIn) && MakePipe(conOut) && MakePipe(serIn) && MakePipe(serOut) &&
            MakePipe(vcd) && MakePipe(wake) && MakePipe(pace);
  if (ok) {
    // The header and the first slice are there before s51 looks: it runs to the first event
    // and waits there until the worker paces it.
    paceNs_ = options_.LeadUs * 1000ull;
    const std::string first = std::string(PaceHeader) + "#" + std::to_string(paceNs_) + "\nb0 !\n";
    ok = ::write(pace[1], first.data(), first.size()) == static_cast<ssize_t>(first.size());
  }
  int devNull = ok ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
  if (!ok || devNull < 0) {
    closePipes();
    CloseAll();
    message = kS51FailedMessage;
    return false;
  }

  const std::string xtal = std::to_string(options_.XtalHz);
  const std::string serialSpec = "in=/dev/fd/" + std::to_string(ChildSerialIn) +
                                 ",out=/dev/fd/" + std::to_string(ChildSerialOut);
  std::vector<std::string> args = {program, "-t", options_.CpuType, "-X", xtal, "-b", "-C",
                                   cfgPath, "-S", serialSpec};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    closePipes();
    ::close(devNull);
    CloseAll();
    message = kS51FailedMessage;
    return false;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // Move the ends out of the way first, so that no dup2 below overwrites a source.
    int src[7] = {conIn[0], conOut[1], devNull, serIn[0], serOut[1], vcd[1], pace[0]};
    int high[7];
    for (int i = 0; i < 7; ++i) {
      high[i] = ::fcntl(src[i], F_DUPFD, 64);
      if (high[i] < 0) ::_exit(127);
    }
    for (int i = 0; i < 7; ++i)
      if (::dup2(high[i], i) < 0) ::_exit(127);
    ::close_range(7, ~0U, 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  pid_ = pid;
  ::close(conIn[0]);
  ::close(conOut[1]);
  ::close(serIn[0]);
  ::close(serOut[1]);
  ::close(vcd[1]);
  ::close(pace[0]);
  ::close(devNull);
  consoleIn_ = conIn[1];
  consoleOut_ = conOut[0];
  serialIn_ = serIn[1];
  serialOut_ = serOut[0];
  vcdOut_ = vcd[0];
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  paceIn_ = pace[1];
  for (int fd : {consoleIn_, consoleOut_, serialIn_, serialOut_, vcdOut_, wakeRead_, wakeWrite_,
                 paceIn_})
    SetNonBlocking(fd);

  {
    std::lock_guard<std::mutex> lock(mutex_);
    fromProgram_.clear();
    started_ = false;
    childGone_ = false;
    stats_ = {};
    history_.clear();
    lost_ = 0;
  }
  quit_ = false;
  p1_ = p3_ = p4_ = p5_ = 0xFF;
  bytePending_ = false;
  wallStarted_ = false;
  vcdP1_.clear();
  vcdP3_.clear();
  vcdP4_.clear();
  vcdP5_.clear();
  vcdUnit_ = 1e-12;
  vcdTime_ = 0;
  worker_ = std::thread([this] { Worker(); });

  bool started;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    started = changed_.wait_for(lock, std::chrono::milliseconds(options_.StartTimeoutMs),
                                [this] { return started_ || childGone_; }) &&
              started_ && !childGone_;
  }
  if (!started) {
    Stop();
    message = kS51FailedMessage;
    return false;
  }
  // s51 has read both files by now; gone at once, they cannot be left behind by a board
  // process that ends without cleaning up.
  RemoveTempDir();
  running_ = true;
  message.clear();
  return true;
}

void S51Engine::WriteConsole(const char* text) {
  if (consoleIn_ >= 0) WriteNoSignal(consoleIn_, text, std::strlen(text));
}

void S51Engine::HandleConsoleLine(const std::string& line) {
  if (line.find("Simulation started") != std::string::npos) {
    if (!wallStarted_) {
      wallStart_ = std::chrono::steady_clock::now();
      wallStarted_ = true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = true;
    changed_.notify_all();
  } else if (line.rfind("Stop at", 0) == 0) {
    // s51 stopped on something the program did (an undefined opcode, a bad address): the chip
    // on the board would simply go on, so the simulation does too.
    if (!quit_) WriteConsole("run\n");
  }
}

// Value change dump lines: "$var wire 32 ! port1_value $end" names a code, "#123" is the time
// of what follows, "b00000001 !" is a change.
void S51Engine::HandleVcdLine(const std::string& line) {
  if (line.rfind("$var", 0) == 0) {
    char type[16], code[16], name[32];
    int width;
    if (std::sscanf(line.c_str(), "$var %15s %d %15s %31s", type, &width, code, name) == 4) {
      if (std::strcmp(name, "port1_value") == 0) vcdP1_ = code;
      if (std::strcmp(name, "port3_value") == 0) vcdP3_ = code;
      if (std::strcmp(name, "sfr_0xe8") == 0) vcdP4_ = code;
      if (std::strcmp(name, "sfr_0xf8") == 0) vcdP5_ = code;
    }
    return;
  }
  if (line.rfind("$timescale", 0) == 0) {
    double n = 1;
    char unit[8] = "ps";
    if (std::sscanf(line.c_str(), "$timescale %lf%7[a-z]", &n, unit) >= 1) {
      const double scale = std::strcmp(unit, "s") == 0    ? 1
                           : std::strcmp(unit, "ms") == 0 ? 1e-3
                           : std::strcmp(unit, "us") == 0 ? 1e-6
                           : std::strcmp(unit, "ns") == 0 ? 1e-9
                           : std::strcmp(unit, "fs") == 0 ? 1e-15
                                                          : 1e-12;
      vcdUnit_ = n * scale;
    }
    return;
  }
  if (line.size() > 1 && line[0] == '#') {
    vcdTime_ = std::strtod(line.c_str() + 1, nullptr) * vcdUnit_;
    return;
  }
  if (line.size() < 3 || (line[0] != 'b' && line[0] != 'B')) return;
  std::size_t space = line.find(' ');
  if (space == std::string::npos) return;
  std::string code = line.substr(space + 1);
  while (!code.empty() && (code.back() == '\r' || code.back() == ' ')) code.pop_back();
  unsigned value = 0;
  for (std::size_t i = 1; i < space; ++i) {
    char c = line[i];
    if (c != '0' && c != '1') return;  // x or z: no value yet
    value = (value << 1 | static_cast<unsigned>(c - '0')) & 0xFF;
  }
  struct Watched {
    const std::string& code;
    std::atomic<std::uint8_t>& latch;
    int port;
    const char* name;
  };
  const Watched watched[] = {{vcdP1_, p1_, 1, "P1"}, {vcdP3_, p3_, 3, "P3"},
                             {vcdP4_, p4_, 4, "P4"}, {vcdP5_, p5_, 5, "P5"}};
  for (const Watched& w : watched) {
    if (w.code.empty() || code != w.code) continue;
    // The dump's first values are the state at the start, not a change.
    const bool change = w.latch != value || vcdTime_ > 0;
    w.latch = static_cast<std::uint8_t>(value);
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.PortChanges;
    stats_.SimulatedSeconds = vcdTime_;
    if (history_.size() >= HistoryLimit) history_.pop_front();
    history_.push_back({w.port, static_cast<std::uint8_t>(value), vcdTime_});
    if (observer_ && change) {
      const double machineCycles = vcdTime_ * options_.XtalHz / 12.0;
      observer_({static_cast<std::uint64_t>(machineCycles + 0.5), vcdTime_, WallSeconds(), w.name,
                 static_cast<std::uint8_t>(value)});
    }
    return;
  }
}

double S51Engine::WallSeconds() const {
  if (!wallStarted_) return 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart_).count();
}

void S51Engine::WritePace(std::uint64_t nanoseconds, bool checkOften) {
  // Each event lies after the last: s51 takes the times in order.
  paceNs_ = std::max(nanoseconds, paceNs_ + 1);
  char event[48];
  const int n = std::snprintf(event, sizeof event, "#%llu\nb%d !\n",
                              static_cast<unsigned long long>(paceNs_), checkOften ? 1 : 0);
  std::string text(event, static_cast<std::size_t>(n));
  if (pinsPending_.exchange(false))
    text += "b" + Binary(pins1_) + " \"\nb" + Binary(pins3_) + " #\n";
  // A full pipe means s51 stands still (stopped on a fault): the slice is simply left out.
  if (paceIn_ >= 0 && WriteNoSignal(paceIn_, text.data(), text.size()) < 0 &&
      text.size() > static_cast<std::size_t>(n))
    pinsPending_ = true;
}

void S51Engine::Worker() {
  using Steady = std::chrono::steady_clock;
  std::string consoleLine, vcdLine;
  bool consoleOpen = true, serialOpen = true, vcdOpen = true;
  std::vector<char> buf(65536);
  const auto slice = std::chrono::microseconds(std::max<std::uint32_t>(options_.SliceUs, 100));
  const auto lead = std::chrono::microseconds(options_.LeadUs);
  auto nextSlice = Steady::now();
  auto checkUntil = Steady::time_point{};
  bool checking = false;
  // One pacing event: the simulated time may go on to the wall clock's time plus the lead.
  auto pace = [&](Steady::time_point now) {
    if (bytePending_.exchange(false)) checkUntil = now + CheckHold;
    checking = now < checkUntil;
    const auto due = std::chrono::duration_cast<std::chrono::nanoseconds>(now - wallStart_ + lead);
    WritePace(static_cast<std::uint64_t>(std::max<std::int64_t>(due.count(), 0)), checking);
  };
  while (!quit_) {
    pollfd fds[4] = {{wakeRead_, POLLIN, 0},
                     {consoleOpen ? consoleOut_ : -1, POLLIN, 0},
                     {serialOpen ? serialOut_ : -1, POLLIN, 0},
                     {vcdOpen ? vcdOut_ : -1, POLLIN, 0}};
    timespec wait{0, 200000000};
    const bool pacing = options_.Paced && wallStarted_ && consoleOpen;
    if (pacing) {
      const auto left = std::max(nextSlice - Steady::now(), Steady::duration::zero());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      wait = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    }
    int n = ::ppoll(fds, 4, &wait, nullptr);
    if (n < 0 && errno != EINTR) break;
    if (pacing) {
      const auto now = Steady::now();
      if (now >= nextSlice) {
        pace(now);
        nextSlice += slice;
        if (nextSlice < now) nextSlice = now + slice;
      }
    }
    if (n <= 0) continue;
    if (fds[0].revents) {
      char wake[64];
      while (::read(wakeRead_, wake, sizeof wake) > 0) {
      }
      if (quit_) break;  // Stop
      // A switch moved: the next event carries it at once.
      if (pacing && pinsPending_) pace(Steady::now());
      // A byte went to the program: the input check goes on at once.
      if (pacing && !checking) pace(Steady::now());
    }
    if (fds[2].revents) {
      ssize_t got = ::read(serialOut_, buf.data(), buf.size());
      if (got > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (ssize_t i = 0; i < got; ++i) {
          if (fromProgram_.size() < options_.ReceiveLimit)
            fromProgram_.push_back(static_cast<std::uint8_t>(buf[static_cast<std::size_t>(i)]));
          else
            ++lost_;
        }
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        serialOpen = false;
      }
    }
    if (fds[3].revents) {
      ssize_t got = ::read(vcdOut_, buf.data(), buf.size());
      if (got > 0) {
        for (ssize_t i = 0; i < got; ++i) {
          char c = buf[static_cast<std::size_t>(i)];
          if (c == '\n') {
            HandleVcdLine(vcdLine);
            vcdLine.clear();
          } else if (vcdLine.size() < 256) {
            vcdLine.push_back(c);
          }
        }
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        vcdOpen = false;
      }
    }
    if (fds[1].revents) {
      ssize_t got = ::read(consoleOut_, buf.data(), buf.size());
      if (got > 0) {
        for (ssize_t i = 0; i < got; ++i) {
          char c = buf[static_cast<std::size_t>(i)];
          if (c == '\n' || c == '\0') {
            HandleConsoleLine(consoleLine);
            consoleLine.clear();
          } else if (consoleLine.size() < 4096) {
            consoleLine.push_back(c);
          }
        }
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        // The console closed: s51 has ended or crashed.
        consoleOpen = false;
        running_ = false;
        std::lock_guard<std::mutex> lock(mutex_);
        childGone_ = true;
        changed_.notify_all();
      }
    }
    if (!consoleOpen && !serialOpen && !vcdOpen) {
      // Nothing left to drain; wait for Stop.
      pollfd w{wakeRead_, POLLIN, 0};
      while (!quit_ && ::poll(&w, 1, 200) == 0) {
      }
      break;
    }
  }
}

void S51Engine::RemoveTempDir() {
  if (tempDir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(tempDir_, ec);
  tempDir_.clear();
}

void S51Engine::CloseAll() {
  for (int* fd : {&consoleIn_, &consoleOut_, &serialIn_, &serialOut_, &vcdOut_, &wakeRead_,
                  &wakeWrite_, &paceIn_})
    CloseFd(*fd);
  RemoveTempDir();
}

void S51Engine::Stop() {
  running_ = false;
  message_.clear();
  if (pid_ > 0) {
    // The whole group: s51 and anything it may have started.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
  quit_ = true;
  if (wakeWrite_ >= 0) {
    char c = 1;
    WriteNoSignal(wakeWrite_, &c, 1);
  }
  if (worker_.joinable()) worker_.join();
  if (pid_ > 0) {
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
  }
  CloseAll();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fromProgram_.clear();
    started_ = false;
    childGone_ = false;
  }
  p1_ = p3_ = p4_ = p5_ = 0xFF;
}

bool S51Engine::Running() const {
  if (!running_) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return !childGone_;
}

void S51Engine::SendToProgram(std::uint8_t b) {
  if (!running_ || serialIn_ < 0) return;
  // A full pipe means the program does not read: the byte is lost, as on a UART.
  WriteNoSignal(serialIn_, &b, 1);
  if (options_.Paced && !bytePending_.exchange(true) && wakeWrite_ >= 0) {
    char c = 'b';
    WriteNoSignal(wakeWrite_, &c, 1);
  }
}

bool S51Engine::ReceiveFromProgram(std::uint8_t& b) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fromProgram_.empty()) return false;
  b = fromProgram_.front();
  fromProgram_.pop_front();
  return true;
}

std::uint8_t S51Engine::Port(int n) const {
  switch (n) {
    case 1: return p1_;
    case 3: return p3_;
    case 4: return p4_;
    case 5: return p5_;
    default: return 0xFF;
  }
}

std::vector<PortReading> S51Engine::Ports() const {
  std::vector<PortReading> ports = {{"P1", p1_}, {"P3", p3_}};
  if (hasP45_) {
    ports.push_back({"P4", p4_});
    ports.push_back({"P5", p5_});
  }
  return ports;
}

void S51Engine::SetPortObserver(PortObserver observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

std::string S51Engine::PinCommands() const {
  char text[64];
  std::snprintf(text, sizeof text, "port1_pins=0x%02X\nport3_pins=0x%02X\n",
                static_cast<unsigned>(pins1_), static_cast<unsigned>(pins3_));
  return text;
}

std::vector<InputReading> S51Engine::Inputs() const {
  return {{"P1", 8, pins1_}, {"P3", 8, pins3_}};
}

bool S51Engine::SetInput(const std::string& name, std::uint8_t levels) {
  if (name == "P1") pins1_ = levels;
  else if (name == "P3") pins3_ = levels;
  else return false;
  if (!running_) return true;  // the next start sets them
  if (!options_.Paced) {
    WriteConsole(PinCommands().c_str());
    return true;
  }
  pinsPending_ = true;
  if (wakeWrite_ >= 0) {
    char c = 'p';
    WriteNoSignal(wakeWrite_, &c, 1);
  }
  return true;
}

int S51Engine::ChildPid() const { return pid_; }

std::uint64_t S51Engine::LostBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lost_;
}

std::vector<PortChange> S51Engine::PortHistory() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {history_.begin(), history_.end()};
}

S51Statistics S51Engine::Statistics() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

}  // namespace zeph::board
