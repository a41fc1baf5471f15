#include "board/s51_engine.h"

#include "board/engine_messages.h"
#include "board/input_sweep.h"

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
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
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
// every cycle, the outside levels of P1 and P3 (the board's switches), the voltages at the
// 80535's analog inputs and the A/D converter's tick (see AdcCommands), all of which the
// start-up commands have already set.
constexpr const char* PaceHeader =
    "$timescale 1ns $end\n$scope module pace $end\n"
    "$var wire 32 ! uart0_check_often $end\n$var wire 32 \" port1_pins $end\n"
    "$var wire 32 # port3_pins $end\n"
    "$var wire 32 $ adc_in0 $end\n$var wire 32 % adc_in1 $end\n$var wire 32 & adc_in2 $end\n"
    "$var wire 32 ' adc_in3 $end\n$var wire 32 ( adc_in4 $end\n$var wire 32 ) adc_in5 $end\n"
    "$var wire 32 * adc_in6 $end\n$var wire 32 + adc_in7 $end\n$var wire 32 , adc_tick $end\n"
    "$upscope $end\n$enddefinitions $end\n"
    "#0\n$dumpvars\nb0 !\n$end\n";

// The codes of adc_in0 to adc_in7 in the pacing dump, and of the tick.
constexpr char PaceAdcIn0 = '$';
constexpr char PaceAdcTick = ',';

// The 80535's A/D converter (ADCON at D8H with the channel in bits 0-2 and continuous mode in
// bit 3, the result ADDAT at D9H, the references DAPR at DAH, the flag IADC in IRCON.0 at
// C0H). s51's Siemens type has these as plain SFR cells, so the converter is built from s51's
// own means: the voltages are s51 variables adc_in0 to adc_in7 (0 to 255 as a conversion with
// the full range reads them), and an event breakpoint whose condition converts and is never
// true runs at each write to DAPR, which starts a conversion on the chip. The conversion takes
// no time (BSY never reads 1). s51 evaluates the condition before the written value is in the
// cell, so the new DAPR is taken from the instruction that writes it (MOV DAPR,#n, MOV DAPR,A
// or MOV DAPR,Rn; other forms convert with the previous references). In continuous mode the
// worker's tick on each pacing slice converts again, so ADDAT follows the inputs and the
// channel within a slice. s51 evaluates both arms of ?: and ends on a division by zero, so
// every divisor is kept above zero.
std::string AdcCommands(bool converter) {
  std::string cmd;
  const char* vars[] = {"adc_in0", "adc_in1", "adc_in2", "adc_in3", "adc_in4", "adc_in5",
                        "adc_in6", "adc_in7", "adc_ref", "adc_lo",  "adc_hi",  "adc_v",
                        "adc_tick"};
  unsigned address = 0xF0;  // the top of s51's variable space, clear of what s51 places there
  for (const char* v : vars) {
    char line[64];
    std::snprintf(line, sizeof line, "var %s variables 0x%02X\n", v, address++);
    cmd += line;
  }
  // The variables are there on every type, as the pacing dump names them.
  if (!converter) return cmd;
  // The byte `back` bytes before the PC, which is past the instruction when the event fires.
  auto code = [](int back) { return "rom[(PC-" + std::to_string(back) + ")&0xffff]"; };
  const std::string newDapr = code(3) + "==0x75&&" + code(2) + "==0xda?" + code(1) + ":" +
                              code(2) + "==0xf5?sfr[0xe0]:(" + code(2) + "&0xf8)==0x88?regs[" +
                              code(2) + "&7]:sfr[0xda]";
  // The references in sixteenths of the full range: the low nibble the lower one, the high
  // nibble the upper one (0 meaning the full range); the input scaled between them.
  const std::string span = "((adc_hi>adc_lo)*(adc_hi-adc_lo)+(adc_hi<=adc_lo))";
  const std::string scaled = "(adc_v-adc_lo)*256/" + span;
  const std::string operands =
      "(adc_lo=(adc_ref&15)*16),(adc_hi=(((adc_ref>>4)+15)&15)*16+16),"
      "(adc_v=variables[0xf0+(sfr[0xd8]&7)])";
  const std::string result =
      "(adc_v<adc_lo?0:adc_hi<=adc_lo?255:" + scaled + ">255?255:" + scaled + ")";
  cmd += "sfr[0xd8]=0\nsfr[0xd9]=0\nsfr[0xda]=0\n";
  cmd += "break sfr w 0xda 1 if \"(adc_ref=" + newDapr + ")," + operands + ",(sfr[0xd9]=" +
         result + "),(sfr[0xc0]=sfr[0xc0]|1),0\"\n";
  // Neither && nor ?: skips its other side, so the tick assigns in both cases.
  cmd += "break variables w 0xfc 1 if \"(adc_ref=sfr[0xda])," + operands +
         ",(sfr[0xd9]=(sfr[0xd8]&8)?" + result + ":sfr[0xd9]),"
         "(sfr[0xc0]=sfr[0xc0]|((sfr[0xd8]>>3)&1)),0\"\n";
  return cmd;
}

// A value of the pacing dump, all 32 bits of the variable: s51 gathers the digits of
// consecutive values in one word and keeps the digits of the one before where a value has
// fewer (after "b01110111" the value "b00100001" reads as 7721H).
std::string Binary(std::uint32_t v) {
  std::string bits = "b";
  for (int bit = 31; bit >= 0; --bit) bits += (v >> bit) & 1 ? '1' : '0';
  return bits;
}

// After a byte to the program the slices stay short this long, so that an answer that waits
// for the wall clock (the simulated time has gone as far ahead as it may) is out when the
// clock gets there. Where the pipe cannot tell whether s51 has taken the byte, or several
// came at once, the input check stays on as long too.
constexpr auto ShortHold = std::chrono::milliseconds(3);
// For several bytes at once the check stays on a frame's time per byte more, at 9600 Bd or
// faster.
constexpr auto HoldPerByte = std::chrono::microseconds(1100);
constexpr auto MaxHold = std::chrono::milliseconds(50);
// Bytes closer together than a frame at the loader's 19200 Bd count as several at once.
constexpr auto CloseGap = std::chrono::microseconds(600);

// Bytes in a pipe that its reader has not taken yet; -1 where the pipe does not say.
int PipeBytes(int fd) {
  int n = 0;
  return fd >= 0 && ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool MakePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

// The console as a pseudo-terminal, laid out as two pipes would be: in[0] and out[1] the
// child's ends (the terminal), in[1] and out[0] the parent's (the master). s51 serves a
// terminal while the simulation runs, a pipe not.
bool MakeConsolePty(int in[2], int out[2]) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return false;
  char name[128];
  int slave = -1;
  if (::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
      ::ptsname_r(master, name, sizeof name) == 0)
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  if (slave < 0 || ::tcgetattr(slave, &raw) != 0) {
    ::close(master);
    if (slave >= 0) ::close(slave);
    return false;
  }
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  in[0] = slave;
  in[1] = master;
  out[0] = ::fcntl(master, F_DUPFD_CLOEXEC, 0);
  out[1] = ::fcntl(slave, F_DUPFD_CLOEXEC, 0);
  return out[0] >= 0 && out[1] >= 0;
}

// The start-up file's last answer, the value of an expression.
constexpr const char* kStartupDone = "987600001";

// A console line without colours, carriage returns and the prompts ("0> ") before it.
std::string ConsoleText(const std::string& raw) {
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\x1b') {
      // ESC [ ... final byte, or ESC and one more.
      if (i + 1 < raw.size() && raw[i + 1] == '[') {
        i += 2;
        while (i < raw.size() && !(raw[i] >= '@' && raw[i] <= '~')) ++i;
      } else {
        ++i;
      }
      continue;
    }
    if (c != '\r') text.push_back(c);
  }
  for (;;) {
    std::size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == 0 || text.compare(i, 2, "> ") != 0) break;
    text.erase(0, i + 2);
  }
  return text;
}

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

S51Engine::S51Engine(S51Options options) : options_(std::move(options)) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC | O_NONBLOCK) == 0) {
    readyRead_ = ready[0];
    readyWrite_ = ready[1];
  }
}

S51Engine::~S51Engine() {
  Stop();
  CloseFd(readyRead_);
  CloseFd(readyWrite_);
}

// Under mutex_: the ready descriptor follows fromProgram_.
void S51Engine::MarkReady(bool waiting) {
  if (readyWrite_ < 0) return;
  if (waiting) {
    const char c = 1;
    (void)!::write(readyWrite_, &c, 1);
  } else {
    char drain[64];
    while (::read(readyRead_, drain, sizeof drain) > 0) {
    }
  }
}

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
  cfg += AdcCommands(hasP45_);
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
  cfg += BreakpointCommands();
  cfg += "pc " + HexWord(startAddress) + "\n";
  // "run" comes through the console once s51 has done these (it says so with the value of
  // kStartupDone): a simulation started by the start-up file does not look at the console
  // until it stops, and input typed before s51 reads its console is lost.
  cfg += std::string("expr ") + kStartupDone + "\n";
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
  bool ok = MakeConsolePty(conIn, conOut) && MakePipe(serIn) && MakePipe(serOut) &&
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
    MarkReady(false);
    started_ = false;
    childGone_ = false;
    stats_ = {};
    history_.clear();
    lost_ = 0;
  }
  quit_ = false;
  p1_ = p3_ = p4_ = p5_ = 0xFF;
  bytePending_ = false;
  analogPending_ = false;  // the start-up commands set the inputs
  adcTick_ = false;
  stopped_ = haltWanted_ = stepping_ = rebase_ = false;
  startPc_ = startAddress;
  paceShiftNs_ = 0;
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

void S51Engine::HandleConsoleLine(const std::string& raw) {
  const std::string line = ConsoleText(raw);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queryActive_ && !queryDone_) {
      if (line == queryMarker_) {
        queryDone_ = true;
        changed_.notify_all();
      } else {
        queryLines_.push_back(line);
      }
    }
  }
  if (line == kStartupDone && !started_) {
    bool breakAtStart;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      breakAtStart = breakpoints_.count(startPc_) != 0;
    }
    if (breakAtStart) {
      // s51's run does not check the instruction it starts on: a breakpoint there stops the
      // program before it, as it would at any other instruction.
      {
        std::lock_guard<std::mutex> lock(mutex_);
        started_ = true;
        changed_.notify_all();
      }
      HandleStop(startPc_, true);
      return;
    }
    WriteConsole("run\n");
    return;
  }
  if (line.find("Simulation started") != std::string::npos) {
    if (!wallStarted_) {
      wallStart_ = std::chrono::steady_clock::now();
      wallStarted_ = true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = true;
    changed_.notify_all();
  } else if (line.rfind("Stop at", 0) == 0) {
    const auto pc = static_cast<std::uint16_t>(std::strtoul(line.c_str() + 8, nullptr, 16));
    const bool breakpoint = line.find("(104)") != std::string::npos;
    if (breakpoint || line.find("(105)") != std::string::npos ||
        line.find("(109)") != std::string::npos || haltWanted_ || stepping_ || stopped_) {
      // A breakpoint, a stop or a step: the program stays where it is.
      HandleStop(pc, breakpoint);
    } else if (!quit_) {
      // s51 stopped on something the program did (an undefined opcode, a bad address): the
      // chip on the board would simply go on, so the simulation does too.
      WriteConsole("run\n");
    }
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
  pacedNs_ = paceNs_;
  std::string text = "#" + std::to_string(paceNs_) + "\n" + Binary(checkOften ? 1 : 0) + " !\n";
  const std::size_t paceOnly = text.size();
  if (pinsPending_.exchange(false))
    text += Binary(pins1_) + " \"\n" + Binary(pins3_) + " #\n";
  if (analogPending_.exchange(false)) {
    for (int i = 0; i < 8; ++i) text += Binary(analog_[i]) + " " + char(PaceAdcIn0 + i) + "\n";
  }
  if (hasP45_) {
    // The converter's tick after the inputs: a change of the tick's value is a write.
    adcTick_ = !adcTick_;
    text += Binary(adcTick_ ? 1 : 0) + " " + PaceAdcTick + "\n";
  }
  // A full pipe means s51 stands still (stopped on a fault): the slice is simply left out, and
  // the switches go with the next one.
  if (paceIn_ >= 0 && WriteNoSignal(paceIn_, text.data(), text.size()) < 0 &&
      text.size() > paceOnly) {
    pinsPending_ = true;
    analogPending_ = true;
  }
}

void S51Engine::Worker() {
  using Steady = std::chrono::steady_clock;
  // The short slices are a tenth of a millisecond: the kernel's usual slack of 50 us on a
  // timed wait would stretch them by half.
  ::prctl(PR_SET_TIMERSLACK, 5000UL);
  std::string consoleLine, vcdLine;
  bool consoleOpen = true, serialOpen = true, vcdOpen = true;
  std::vector<char> buf(65536);
  const auto slice = std::chrono::microseconds(std::max<std::uint32_t>(options_.SliceUs, 100));
  const auto lead = std::chrono::microseconds(options_.LeadUs);
  auto nextSlice = Steady::now();
  auto shortUntil = Steady::time_point{};
  auto holdUntil = Steady::time_point{};
  bool checking = false;
  std::uint64_t bytesSeen = bytesSent_;
  auto lastByteAt = Steady::time_point{};
  InputSweep sweep;
  // While bytes to the program are handled the slices are short: s51 stands at the end of its
  // slice (the program waits for the byte at full speed), so the answer, a byte time of
  // simulated time after the byte, is out when the wall clock has moved on that far, not at
  // the end of a whole slice.
  const auto checkSlice = std::chrono::microseconds(std::clamp<std::uint32_t>(options_.CheckSliceUs, 20, options_.SliceUs));
  // One pacing event: the simulated time may go on to the wall clock's time plus the lead.
  const std::uint64_t replyNs = options_.ReplyLeadUs * 1000ull;
  // While the check is on, s51 goes on in steps of a check slice's simulated time: an event,
  // once written, holds until s51 reaches its time, so the check can go off only at the end of
  // the step that is under way.
  const std::uint64_t checkStepNs = static_cast<std::uint64_t>(checkSlice.count()) * 1000;
  // Where s51 stood when the last byte came: its answer is counted from there.
  std::int64_t replyFromNs = 0;
  auto pace = [&](Steady::time_point now) {
    // Stopped: s51 stands at its console and the wall clock's time does not count.
    if (stopped_ && !stepping_) return;
    const bool byte = bytePending_.exchange(false);
    if (byte) shortUntil = now + ShortHold;
    const bool wasChecking = checking;
    // The check, which slows s51 to about real time, is on only until s51 has taken the bytes
    // from its input; its UART goes on receiving them, and the answer is simulated at full
    // speed within the reply lead.
    const int unread = PipeBytes(serialIn_);
    const std::uint64_t sent = bytesSent_;
    if (sent != bytesSeen) {
      const auto count = static_cast<int>(std::min<std::uint64_t>(sent - bytesSeen, 4096));
      bytesSeen = sent;
      // Several bytes together, or one while the one before may still be in its frame: s51
      // holds what its UART cannot take yet, and hands it on only while the check is on.
      // Where the pipe cannot tell, the same.
      if (unread < 0 || count > 1 || unread > 1 || now - lastByteAt < CloseGap) {
        holdUntil = std::max(holdUntil, now + ShortHold) + HoldPerByte * count;
        holdUntil = std::min(holdUntil, now + MaxHold);
      }
      lastByteAt = now;
      sweep.Byte(now);
    }
    checking = byte || unread > 0 || now < holdUntil;
    // Whatever the timing of the bytes and of this thread, none may wait in s51 for long.
    const bool swept = sweep.Pass(now);
    checking = checking || swept;
    // The check goes on and off where s51 stands now, not only a lead later: the byte is
    // taken at once, and what follows runs at full speed.
    if (checking != wasChecking) WritePace(paceNs_ + 1, checking);
    const auto due = std::chrono::duration_cast<std::chrono::nanoseconds>(now - wallStart_ + lead);
    if (rebase_.exchange(false)) {
      paceShiftNs_ = due.count() - static_cast<std::int64_t>(paceNs_);
      replyFromNs = 0;
    }
    std::int64_t dueNs = due.count() - paceShiftNs_;
    const std::int64_t wallNs = dueNs - std::chrono::duration_cast<std::chrono::nanoseconds>(lead).count();
    // A byte to the program: s51 stands at the end of its slice, and the answer comes a reply
    // time of simulated time later, so that much more, counted from where s51 stood and never
    // more than the reply lead beyond the usual lead. The bound moves on with the wall clock:
    // an answer that does not fit yet (s51 was ahead already) comes as soon as it does.
    if (byte) replyFromNs = static_cast<std::int64_t>(paceNs_);
    if (now < shortUntil) {
      const std::int64_t reply = static_cast<std::int64_t>(replyNs);
      dueNs = std::max(dueNs, std::min(replyFromNs + reply, dueNs + reply));
    }
    // While the check is on, one step at a time, but never held back behind the wall clock.
    if (checking) {
      const std::int64_t from = std::max(static_cast<std::int64_t>(paceNs_), wallNs);
      dueNs = std::min(dueNs, from + static_cast<std::int64_t>(checkStepNs));
    }
    // A stop asked for: s51 runs ahead, five times as fast, to where it reads its console;
    // not faster, so that the pacing's time stays near s51's and it goes on from there.
    if (haltWanted_) dueNs = static_cast<std::int64_t>(paceNs_) + 5 * slice.count() * 1000;
    WritePace(static_cast<std::uint64_t>(std::max<std::int64_t>(dueNs, 0)), checking);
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
        const auto next = checking || now < shortUntil ? checkSlice : slice;
        nextSlice += next;
        if (nextSlice < now) nextSlice = now + next;
      }
    }
    if (n <= 0) continue;
    if (fds[0].revents) {
      char wake[64];
      while (::read(wakeRead_, wake, sizeof wake) > 0) {
      }
      if (quit_) break;  // Stop
      // A switch moved: the next event carries it at once.
      if (pacing && (pinsPending_ || analogPending_)) pace(Steady::now());
      // A byte went to the program: the input check goes on at once, and the short slices.
      if (pacing && bytePending_) {
        const auto now = Steady::now();
        pace(now);
        nextSlice = std::min(nextSlice, now + checkSlice);
      }
    }
    if (fds[2].revents) {
      ssize_t got = ::read(serialOut_, buf.data(), buf.size());
      if (got > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fromProgram_.empty()) MarkReady(true);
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
  stopped_ = haltWanted_ = stepping_ = false;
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
    MarkReady(false);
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
  ++bytesSent_;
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
  if (fromProgram_.empty()) MarkReady(false);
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
  std::string commands = text;
  for (int i = 0; i < 8; ++i) {
    std::snprintf(text, sizeof text, "adc_in%d=%u\n", i, static_cast<unsigned>(analog_[i]));
    commands += text;
  }
  return commands;
}

std::vector<InputReading> S51Engine::Inputs() const {
  std::vector<InputReading> inputs = {{"P1", 8, pins1_}, {"P3", 8, pins3_}};
  for (int i = 0; i < 8; ++i) inputs.push_back({kAnalogInputNames[i], 8, analog_[i]});
  return inputs;
}

int AnalogInput(const std::string& name) {
  for (int i = 0; i < 8; ++i)
    if (name == kAnalogInputNames[i]) return i;
  return -1;
}

bool S51Engine::SetInput(const std::string& name, std::uint8_t levels) {
  const int analog = AnalogInput(name);
  if (name == "P1") pins1_ = levels;
  else if (name == "P3") pins3_ = levels;
  else if (analog >= 0) analog_[analog] = levels;
  else return false;
  if (analog >= 0) {
    if (!running_) return true;
    if (stopped_) {
      std::vector<std::string> answer;
      Query(PinCommands(), answer);
      analogPending_ = true;
      return true;
    }
    if (!options_.Paced) {
      WriteConsole(PinCommands().c_str());
      return true;
    }
    analogPending_ = true;
    if (wakeWrite_ >= 0) {
      char c = 'a';
      WriteNoSignal(wakeWrite_, &c, 1);
    }
    return true;
  }
  if (!running_) return true;  // the next start sets them
  if (stopped_) {
    // A stopped s51 takes no pacing events; its console sets the pins for the next step.
    std::vector<std::string> answer;
    Query(PinCommands(), answer);
    pinsPending_ = true;
    return true;
  }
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
