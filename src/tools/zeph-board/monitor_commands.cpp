#include "tools/zeph-board/monitor_commands.h"

#include "platform/files.h"
#include "platform/serial/uart.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

namespace zeph::tools {

namespace {

using board::MemorySpace;
using board::RunState;

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return s;
}

// A hexadecimal number up to `max`: digits alone, or with a leading "0x" or "$", or a
// trailing "h".
bool Hex(const std::string& text, unsigned long max, unsigned long& value) {
  std::string t = Lower(text);
  if (t.rfind("0x", 0) == 0) t = t.substr(2);
  else if (!t.empty() && t[0] == '$') t = t.substr(1);
  else if (t.size() > 1 && t.back() == 'h') t.pop_back();
  if (t.empty() || t.size() > 8) return false;
  value = 0;
  for (char c : t) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    value = value * 16 + static_cast<unsigned long>(d);
  }
  return value <= max;
}

bool Decimal(const std::string& text, unsigned long max, unsigned long& value) {
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value <= max;
}

std::string Hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
  return buf;
}

std::string Hex2(unsigned v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
  return buf;
}

std::string Error(const std::string& why) { return "error " + why; }

constexpr unsigned long kMaxSteps = 1000000;
constexpr unsigned long kMaxMemory = 256;
// A HEX file of one byte a record for all of 64 KB, with CR LF, is under 1 MB.
constexpr std::size_t kMaxLoadBytes = std::size_t{4} << 20;
// Far longer than any command with a file name.
constexpr std::size_t kMaxLine = 4096;

}  // namespace

bool ParseIntelHex(const std::string& text,
                   std::vector<std::pair<std::uint32_t, std::uint8_t>>& bytes,
                   std::string& error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  std::uint32_t base = 0;
  bool ended = false;
  while (std::getline(in, line)) {
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    auto bad = [&](const char* why) {
      error = "line " + std::to_string(number) + " of the HEX file: " + why;
      return false;
    };
    if (ended) return bad("data after the end record");
    if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) return bad("not a record");
    std::vector<unsigned> b;
    for (std::size_t i = 1; i < line.size(); i += 2) {
      unsigned long v;
      if (!Hex(line.substr(i, 2), 0xFF, v) || line.substr(i, 2).find_first_of("xXhH$") != std::string::npos)
        return bad("not hexadecimal");
      b.push_back(static_cast<unsigned>(v));
    }
    if (b.size() != b[0] + 5u) return bad("wrong length");
    unsigned sum = 0;
    for (unsigned v : b) sum += v;
    if (sum & 0xFF) return bad("wrong checksum");
    const std::uint32_t address = b[1] << 8 | b[2];
    switch (b[3]) {
      case 0:
        for (unsigned i = 0; i < b[0]; ++i) bytes.emplace_back(base + address + i, b[4 + i]);
        break;
      case 1: ended = true; break;
      case 2: case 4:
        // An extended address of any other length would leave the base undefined.
        if (b[0] != 2) return bad("wrong length");
        base = static_cast<std::uint32_t>(b[4] << 8 | b[5]) << (b[3] == 2 ? 4 : 16);
        break;
      case 3: case 5: break;  // start addresses: the board is started by run
      default: return bad("unknown record type");
    }
  }
  if (number == 0 || bytes.empty()) {
    error = "no data in the HEX file";
    return false;
  }
  return true;
}

MonitorCommands::MonitorCommands(board::SimBoard& board, board::BoardProgramEngine& engine)
    : board_(board), engine_(engine), debugger_(*engine.Debugger()) {
  debugger_.SetStopObserver([this](std::uint16_t pc) {
    std::lock_guard lock(eventsMutex_);
    events_.push_back("break " + Hex4(pc));
  });
}

MonitorCommands::~MonitorCommands() { debugger_.SetStopObserver(nullptr); }

std::vector<std::string> MonitorCommands::TakeEvents() {
  std::lock_guard lock(eventsMutex_);
  std::vector<std::string> events(events_.begin(), events_.end());
  events_.clear();
  return events;
}

std::string MonitorCommands::Execute(const std::string& line) {
  const std::vector<std::string> words = Words(line);
  if (words.empty()) return {};
  const std::string command = Lower(words[0]);
  const std::size_t args = words.size() - 1;
  std::string error;
  auto arguments = [&](std::size_t least, std::size_t most) {
    return args >= least && args <= most;
  };
  const std::string usage = "error usage: ";

  if (command == "load") {
    if (!arguments(1, 2)) return usage + "load FILE [ADDR]";
    return Load(words);
  }
  if (command == "run") {
    if (!arguments(0, 1)) return usage + "run [ADDR]";
    return Run(words);
  }
  if (command == "stop") {
    if (!arguments(0, 0)) return usage + "stop";
    if (debugger_.State() == RunState::Running && !debugger_.Halt(error)) return Error(error);
    return StopLine();
  }
  if (command == "step") {
    if (!arguments(0, 1)) return usage + "step [N]";
    unsigned long n = 1;
    if (args == 1 && (!Decimal(words[1], kMaxSteps, n) || n == 0))
      return Error("bad count " + words[1] + " (1 to " + std::to_string(kMaxSteps) + ")");
    if (!debugger_.Step(static_cast<unsigned>(n), error)) return Error(error);
    return StopLine();
  }
  if (command == "next") {
    if (!arguments(0, 0)) return usage + "next";
    if (!debugger_.StepOver(error)) return Error(error);
    return StopLine();
  }
  if (command == "break" || command == "clear") {
    if (!arguments(1, 1)) return usage + command + " ADDR";
    unsigned long a;
    if (!Hex(words[1], 0xFFFF, a)) return Error("bad address " + words[1]);
    const auto address = static_cast<std::uint16_t>(a);
    const bool done = command == "break" ? debugger_.SetBreakpoint(address, error)
                                         : debugger_.ClearBreakpoint(address, error);
    if (!done) return Error(error);
    return "ok " + command + " " + Hex4(address);
  }
  if (command == "breaks") {
    if (!arguments(0, 0)) return usage + "breaks";
    std::string out = "breaks";
    for (std::uint16_t a : debugger_.Breakpoints()) out += " " + Hex4(a);
    return out;
  }
  if (command == "regs") {
    if (!arguments(0, 0)) return usage + "regs";
    return RegistersLine();
  }
  if (command == "mem") {
    if (!arguments(2, 3)) return usage + "mem code|iram|xram|sfr ADDR [LEN]";
    return Memory(words);
  }
  if (command == "dis") {
    if (!arguments(0, 2)) return usage + "dis [ADDR] [N]";
    return Disassembly(words);
  }
  if (command == "pins") {
    if (!arguments(2, 2)) return usage + "pins PORT HEX";
    return Pins(words);
  }
  if (command == "ports") {
    if (!arguments(0, 0)) return usage + "ports";
    return PortsLine();
  }
  if (command == "cycles") {
    if (!arguments(0, 0)) return usage + "cycles";
    char buf[80];
    std::snprintf(buf, sizeof buf, "cycles %llu %.6f s",
                  static_cast<unsigned long long>(debugger_.Cycles()),
                  debugger_.SimulatedSeconds());
    return buf;
  }
  if (command == "wait") {
    if (!arguments(0, 1)) return usage + "wait [MS]";
    unsigned long ms = 5000;
    if (args == 1 && !Decimal(words[1], 600000, ms))
      return Error("bad time " + words[1] + " (0 to 600000 ms)");
    waiting_ = true;
    waitUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    return PollWait();
  }
  if (command == "reset") {
    if (!arguments(0, 0)) return usage + "reset";
    // As the PC does it: RTS on holds the board in reset, off releases it into the loader.
    board_.SetLines(platform::uart::Rts);
    board_.SetLines(0);
    return "ok reset";
  }
  if (command == "quit") {
    if (!arguments(0, 0)) return usage + "quit";
    quit_ = true;
    return "ok quit";
  }
  if (command == "help") {
    return "ok commands: load run stop step next break clear breaks regs mem dis pins ports "
           "cycles reset quit";
  }
  return Error("unknown command " + words[0] + " (help lists them)");
}

std::string MonitorCommands::PollWait() {
  if (!waiting_) return {};
  const RunState state = debugger_.State();
  if (state == RunState::Running && std::chrono::steady_clock::now() < waitUntil_) return {};
  waiting_ = false;
  if (state == RunState::Loader) return Error("no program is running (the board is in its loader)");
  if (state == RunState::Running) return "running";
  return StopLine();
}

std::string MonitorCommands::Load(const std::vector<std::string>& words) {
  unsigned long at = 0;
  if (words.size() > 2 && !Hex(words[2], 0xFFFF, at)) return Error("bad address " + words[2]);
  // Only a regular file, and only as much as a HEX file of the whole 64 KB can take: a FIFO
  // would wait for a writer and a huge file would fill the memory, both before any check.
  std::string data;
  switch (platform::ReadRegularFile(platform::ProgramName(words[1]), kMaxLoadBytes, data)) {
    case platform::ReadStatus::Read: break;
    case platform::ReadStatus::NotRegular: return Error(words[1] + " is not a regular file");
    case platform::ReadStatus::TooLarge:
      return Error(words[1] + " is too large (more than " + std::to_string(kMaxLoadBytes >> 20) +
                   " MB)");
    default: return Error("cannot read " + words[1]);
  }
  if (data.empty()) return Error(words[1] + " is empty");
  std::vector<std::pair<std::uint32_t, std::uint8_t>> bytes;
  const bool isHex = data[0] == ':';
  if (isHex) {
    if (words.size() > 2) return Error("a HEX file brings its own addresses");
    std::string error;
    if (!ParseIntelHex(data, bytes, error)) return Error(error);
    for (const auto& [a, b] : bytes) {
      if (a > 0xFFFF) return Error("the HEX file reaches beyond FFFF");
    }
  } else {
    if (at + data.size() > 0x10000) return Error("the file reaches beyond FFFF");
    for (std::size_t i = 0; i < data.size(); ++i)
      bytes.emplace_back(static_cast<std::uint32_t>(at + i), static_cast<std::uint8_t>(data[i]));
  }
  std::uint32_t low = 0xFFFF, high = 0;
  for (const auto& [a, b] : bytes) {
    board_.Store(static_cast<std::uint16_t>(a), b);
    low = std::min(low, a);
    high = std::max(high, a);
  }
  loadedAt_ = static_cast<std::uint16_t>(isHex ? low : at);
  return "ok loaded " + std::to_string(bytes.size()) + " bytes " + Hex4(low) + "-" + Hex4(high);
}

std::string MonitorCommands::Run(const std::vector<std::string>& words) {
  std::string error;
  if (words.size() == 1 && debugger_.State() == RunState::Stopped) {
    if (!debugger_.Resume(error)) return Error(error);
    return "ok running";
  }
  unsigned long at = loadedAt_;
  if (words.size() > 1 && !Hex(words[1], 0xFFFF, at)) return Error("bad address " + words[1]);
  // Without an address a running program is left alone rather than started again.
  if (words.size() == 1 && debugger_.State() == RunState::Running)
    return Error("the program is running (run ADDR starts it again)");
  board_.StartProgram(static_cast<std::uint16_t>(at));
  if (!engine_.Running()) {
    const std::string why = board_.EngineMessage();
    return Error("the program does not run" + (why.empty() ? std::string() : ": " + why));
  }
  return "ok running " + Hex4(static_cast<unsigned>(at));
}

std::string MonitorCommands::StopLine() {
  std::uint16_t pc = 0;
  for (const board::RegisterValue& r : debugger_.Registers()) {
    if (r.Name == "PC") pc = static_cast<std::uint16_t>(r.Value);
  }
  std::string out = "stop " + Hex4(pc);
  const std::vector<board::DisassembledLine> lines = debugger_.Disassemble(pc, 1);
  if (!lines.empty()) out += " " + lines[0].Text;
  return out;
}

std::string MonitorCommands::RegistersLine() {
  const std::vector<board::RegisterValue> regs = debugger_.Registers();
  if (regs.empty()) {
    return Error(debugger_.State() == RunState::Loader
                     ? "no program is running (the board is in its loader)"
                     : "the registers can be read only while the program is stopped");
  }
  std::string out = "regs";
  for (const board::RegisterValue& r : regs) {
    char buf[32];
    const int digits = r.Bits <= 4 ? 1 : (r.Bits + 3) / 4;
    std::snprintf(buf, sizeof buf, " %s=%0*X", r.Name.c_str(), digits, r.Value);
    out += buf;
  }
  return out;
}

std::string MonitorCommands::Memory(const std::vector<std::string>& words) {
  const std::string space = Lower(words[1]);
  MemorySpace s;
  if (space == "code") s = MemorySpace::Code;
  else if (space == "iram") s = MemorySpace::Iram;
  else if (space == "xram") s = MemorySpace::Xram;
  else if (space == "sfr") s = MemorySpace::Sfr;
  else return Error("unknown memory " + words[1] + " (code, iram, xram or sfr)");
  unsigned long address, length = 16;
  if (!Hex(words[2], 0xFFFF, address)) return Error("bad address " + words[2]);
  if (words.size() > 3 && (!Decimal(words[3], kMaxMemory, length) || length == 0))
    return Error("bad length " + words[3] + " (1 to " + std::to_string(kMaxMemory) + ")");
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (debugger_.State() == RunState::Loader && s == MemorySpace::Code) {
    // In the loader: what was loaded, as the board holds it.
    if (address + length > 0x10000) return Error("beyond FFFF");
    for (unsigned long i = 0; i < length; ++i) bytes.push_back(board_.Memory()[address + i]);
  } else if (!debugger_.ReadMemory(s, static_cast<std::uint32_t>(address), length, bytes, error)) {
    return Error(error);
  }
  std::string out = "mem " + space + " " + Hex4(static_cast<unsigned>(address));
  for (std::uint8_t b : bytes) out += " " + Hex2(b);
  return out;
}

std::string MonitorCommands::Disassembly(const std::vector<std::string>& words) {
  unsigned long address = 0, count = 8;
  if (words.size() > 1 && !Hex(words[1], 0xFFFF, address)) return Error("bad address " + words[1]);
  if (words.size() > 2 && (!Decimal(words[2], 64, count) || count == 0))
    return Error("bad count " + words[2] + " (1 to 64)");
  if (debugger_.State() == RunState::Loader) return Error("no program is running (the board is in its loader)");
  if (words.size() == 1) {
    for (const board::RegisterValue& r : debugger_.Registers()) {
      if (r.Name == "PC") address = r.Value;
    }
  }
  const auto lines =
      debugger_.Disassemble(static_cast<std::uint16_t>(address), static_cast<int>(count));
  if (lines.empty()) return Error("no disassembly while the program runs; stop it first");
  std::string out = "dis";
  for (const board::DisassembledLine& l : lines) out += " " + Hex4(l.Address) + " " + l.Text + ";";
  out.pop_back();
  return out;
}

std::string MonitorCommands::Pins(const std::vector<std::string>& words) {
  const std::string name = Upper(words[1]);
  const std::vector<board::InputReading> inputs = engine_.Inputs();
  for (const board::InputReading& in : inputs) {
    if (name != in.Name) continue;
    unsigned long levels;
    const unsigned long max = in.Bits >= 8 ? 0xFF : (1ul << in.Bits) - 1;
    if (!Hex(words[2], max, levels)) return Error("bad level " + words[2] + " for " + name);
    if (!engine_.SetInput(name, static_cast<std::uint8_t>(levels)))
      return Error(name + " cannot be set");
    return "ok pins " + name + " " + Hex2(static_cast<unsigned>(levels));
  }
  std::string names;
  for (const board::InputReading& in : inputs) names += std::string(names.empty() ? "" : ", ") + in.Name;
  return Error("no input " + words[1] + " (" + names + ")");
}

std::string MonitorCommands::PortsLine() {
  const std::vector<board::InputReading> inputs = engine_.Inputs();
  std::string out = "ports";
  for (const board::PortReading& p : engine_.Ports()) {
    const std::string name = p.Name;
    int n = name == "BUS" ? 0 : name.size() == 2 && name[0] == 'P' ? name[1] - '0' : -1;
    // s51 tells a port's level at its pins only: there it stands for the latch too.
    const std::uint8_t latch = n >= 0 ? engine_.Port(n) : p.Value;
    std::uint8_t outside = 0xFF;
    for (const board::InputReading& in : inputs) {
      if (name == in.Name && in.Bits == 8) outside = in.Levels;
    }
    out += " " + name + "=" + Hex2(latch) + "/" + Hex2(latch & outside);
  }
  for (const board::InputReading& in : inputs) {
    if (in.Bits == 1) out += std::string(" ") + in.Name + "=" + std::to_string(in.Levels & 1);
  }
  return out;
}

int ServeMonitor(PtyBoard& board, int in, std::FILE* out,
                 const volatile std::sig_atomic_t& stopRequested) {
  MonitorCommands commands(board.Board(), board.Engine());
  std::string pending;
  bool inputOpen = true;
  // A line longer than any command is answered with an error as a whole; only its start is
  // kept, so that no input can make the buffer grow without end.
  std::size_t tail = 0;  // characters of the last, unfinished line in `pending`
  bool dropping = false;  // the rest of an overlong line is not kept
  auto answer = [&commands](const std::string& line) {
    if (line.size() > kMaxLine)
      return Error("line too long (more than " + std::to_string(kMaxLine) + " characters)");
    return commands.Execute(line);
  };
  auto say = [out](const std::string& line) {
    if (line.empty()) return;
    std::fputs(line.c_str(), out);
    std::fputc('\n', out);
    std::fflush(out);
  };
  while (!stopRequested && !commands.QuitRequested()) {
    const bool wantInput = inputOpen && !commands.Waiting();
    if (!board.Serve(20, wantInput ? in : -1)) {
      std::fprintf(stderr, "zeph-board: %s\n", board.Problem().c_str());
      return 1;
    }
    for (const std::string& e : commands.TakeEvents()) say(e);
    if (commands.Waiting()) say(commands.PollWait());
    for (std::size_t nl; !commands.Waiting() && !commands.QuitRequested() &&
                         (nl = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      say(answer(line));
      for (const std::string& e : commands.TakeEvents()) say(e);
    }
    if (commands.Waiting() || commands.QuitRequested()) continue;
    if (!inputOpen) {
      // The end of the input ends the session, as quit does; a last line without its
      // newline still counts, and a wait it starts still gets its answer.
      if (pending.empty()) break;
      say(answer(pending));
      pending.clear();
      for (const std::string& e : commands.TakeEvents()) say(e);
      continue;
    }
    pollfd p{in, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) inputOpen = false;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[i];
      if (c == '\n') {
        pending.push_back(c);
        tail = 0;
        dropping = false;
      } else if (!dropping) {
        pending.push_back(c);
        dropping = ++tail > kMaxLine;
      }
    }
  }
  return 0;
}

}  // namespace zeph::tools
