// Debugging the program in s51 through its console: stop, step, breakpoints, registers,
// memory and disassembly. The console's answers are read up to a marker (an expression whose
// value is a serial number), so that every query gets exactly its own lines.
#include "board/s51_engine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace zeph::board {

namespace {

constexpr const char* kNotRunning = "no program is running (the board is in its loader)";
constexpr const char* kRunning = "the program is running; stop it first";
constexpr const char* kNoAnswer = "s51 does not answer";
constexpr const char* kGone = "s51 has ended; no program is running";

std::string Hex(unsigned v, int digits = 4) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}

bool IsHexByte(const std::string& t) {
  return t.size() == 2 && std::isxdigit(static_cast<unsigned char>(t[0])) &&
         std::isxdigit(static_cast<unsigned char>(t[1])) && !std::isupper(static_cast<unsigned char>(t[0])) &&
         !std::isupper(static_cast<unsigned char>(t[1]));
}

// "ACC= 0x06" -> 6: the number after `key`.
bool ValueAfter(const std::string& line, const char* key, unsigned& value) {
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return false;
  const char* p = line.c_str() + at + std::strlen(key);
  while (*p == ' ') ++p;
  char* end = nullptr;
  value = static_cast<unsigned>(std::strtoul(p, &end, 16));
  return end != p;
}

}  // namespace

RunState S51Engine::State() const {
  if (!Running()) return RunState::Loader;
  return stopped_ ? RunState::Stopped : RunState::Running;
}

void S51Engine::HandleStop(std::uint16_t pc, bool breakpoint) {
  stopPc_ = pc;
  std::function<void(std::uint16_t)> observer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stops_;
    stopped_ = true;
    if (breakpoint && !stepping_) observer = stopObserver_;
    changed_.notify_all();
  }
  if (observer) observer(pc);
}

bool S51Engine::WaitForStop(std::uint64_t stops, int ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return stops_ != stops || childGone_; }) &&
         stops_ != stops;
}

bool S51Engine::Query(const std::string& command, std::vector<std::string>& lines) const {
  if (!Running() || !stopped_) return false;
  std::lock_guard<std::mutex> serial(queryMutex_);
  const std::string marker = std::to_string(987650000u + (++querySerial_ % 10000u));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queryActive_ = true;
    queryDone_ = false;
    queryMarker_ = marker;
    queryLines_.clear();
  }
  // One line, the commands apart by ";": s51 takes a line at a time, about ten a second.
  std::string text = command;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  for (char& c : text) c = c == '\n' ? ';' : c;
  text += ";expr " + marker + "\n";
  const_cast<S51Engine*>(this)->WriteConsole(text.c_str());
  std::unique_lock<std::mutex> lock(mutex_);
  const bool done = changed_.wait_for(lock, std::chrono::milliseconds(DebugTimeoutMs),
                                      [&] { return queryDone_ || childGone_; }) &&
                    queryDone_;
  lines = std::move(queryLines_);
  queryLines_.clear();
  queryActive_ = false;
  return done;
}

bool S51Engine::Halt(std::string& error) {
  if (!Running()) return error = kNotRunning, false;
  if (stopped_) return true;
  std::lock_guard<std::mutex> serial(queryMutex_);
  std::uint64_t stops;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stops = stops_;
  }
  haltWanted_ = true;
  WriteConsole("stop\n");
  const bool ok = stopped_ || WaitForStop(stops, DebugTimeoutMs);
  haltWanted_ = false;
  if (!ok) return error = Running() ? "s51 did not stop" : kGone, false;
  return true;
}

bool S51Engine::Resume(std::string& error) {
  if (!Running()) return error = kNotRunning, false;
  if (!stopped_) return error = "the program is running", false;
  std::lock_guard<std::mutex> serial(queryMutex_);
  // The pacing goes on from the simulated time s51 stopped at.
  rebase_ = true;
  stopped_ = false;
  WriteConsole("run\n");
  return true;
}

bool S51Engine::RunCommand(const std::string& command, int ms, std::string& error) {
  std::uint64_t stops;
  {
    std::lock_guard<std::mutex> serial(queryMutex_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stops = stops_;
    }
    rebase_ = true;
    stepping_ = true;
    WriteConsole((command + "\n").c_str());
  }
  const bool ok = WaitForStop(stops, ms);
  stepping_ = false;
  if (ok) return true;
  if (!Running()) return error = kGone, false;
  // It runs on (a call that does not return): stop it where it is.
  std::string ignored;
  stopped_ = false;
  Halt(ignored);
  error = "the program did not stop within " + std::to_string(ms / 1000) + " s; stopped at " +
          Hex(stopPc_).substr(2);
  return false;
}

bool S51Engine::Step(unsigned count, std::string& error) {
  if (!Halt(error)) return false;
  return RunCommand("step " + std::to_string(count), DebugTimeoutMs, error);
}

bool S51Engine::StepOver(std::string& error) {
  if (!Halt(error)) return false;
  return RunCommand("next", StepOverLimitMs, error);
}

std::string S51Engine::BreakpointCommands() const {
  std::string text;
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::uint16_t a : breakpoints_) text += "break " + Hex(a) + "\n";
  return text;
}

bool S51Engine::SetBreakpoint(std::uint16_t address, std::string& error) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!breakpoints_.insert(address).second) return true;
  }
  if (!Running()) return true;  // the next start sets it
  // s51 takes it only while it stands still: a running program is stopped for it.
  const bool wasRunning = !stopped_;
  std::vector<std::string> answer;
  bool ok = !wasRunning || Halt(error);
  if (ok) {
    ok = Query("break " + Hex(address), answer);
    if (!ok) error = kNoAnswer;
    if (wasRunning) Resume(error);
  }
  if (!ok) {
    // Refused: it must not come back at the next start, unlisted.
    std::lock_guard<std::mutex> lock(mutex_);
    breakpoints_.erase(address);
  }
  return ok;
}

bool S51Engine::ClearBreakpoint(std::uint16_t address, std::string& error) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!breakpoints_.erase(address)) return error = "no breakpoint there", false;
  }
  if (!Running()) return true;
  const bool wasRunning = !stopped_;
  if (wasRunning && !Halt(error)) return false;
  std::vector<std::string> answer;
  Query("clear " + Hex(address), answer);
  if (wasRunning) Resume(error);
  return true;
}

std::vector<std::uint16_t> S51Engine::Breakpoints() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {breakpoints_.begin(), breakpoints_.end()};
}

std::vector<RegisterValue> S51Engine::Registers() const {
  std::vector<std::string> lines;
  if (!Query("info registers", lines)) return {};
  unsigned acc = 0, b = 0, psw = 0, sp = 0, dptr = 0, pc = stopPc_;
  unsigned r[8] = {};
  bool haveAcc = false, haveR = false, havePc = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.find("R0 R1 R2 R3 R4 R5 R6 R7") != std::string::npos && i + 1 < lines.size()) {
      std::istringstream in(lines[i + 1]);
      haveR = true;
      for (unsigned& v : r) {
        std::string t;
        if (!(in >> t)) haveR = false;
        v = static_cast<unsigned>(std::strtoul(t.c_str(), nullptr, 16));
      }
    }
    if (ValueAfter(l, "ACC=", acc)) haveAcc = true;
    ValueAfter(l, " B=", b);
    ValueAfter(l, "PSW=", psw);
    if (l.rfind("SP ", 0) == 0) ValueAfter(l, "SP ", sp);
    ValueAfter(l, "DPTR=", dptr);
    if (l.rfind("0x", 0) == 0) {
      pc = static_cast<unsigned>(std::strtoul(l.c_str(), nullptr, 16));
      havePc = true;
    }
  }
  if (!haveAcc || !haveR || !havePc) return {};
  std::vector<RegisterValue> regs = {{"A", acc, 8}, {"B", b, 8}, {"PSW", psw, 8},
                                     {"SP", sp, 8}, {"DPTR", dptr, 16}};
  for (int i = 0; i < 8; ++i) regs.push_back({"R" + std::to_string(i), r[i], 8});
  regs.push_back({"PC", pc & 0xFFFF, 16});
  return regs;
}

bool S51Engine::ReadMemory(MemorySpace space, std::uint32_t address, std::size_t length,
                           std::vector<std::uint8_t>& out, std::string& error) const {
  if (!Running()) return error = kNotRunning, false;
  if (!stopped_) return error = kRunning, false;
  const char* name = "rom";
  std::uint32_t first = 0, last = 0xFFFF;
  switch (space) {
    case MemorySpace::Code: break;
    case MemorySpace::Xram: name = "xram"; break;
    // A plain 8051 has 128 bytes; the 8052 cores (and the 80535) 256.
    case MemorySpace::Iram: name = "iram"; last = options_.CpuType == "8051" ? 0x7F : 0xFF; break;
    case MemorySpace::Sfr: name = "sfr"; first = 0x80; last = 0xFF; break;
  }
  if (length == 0 || address < first || address > last || length - 1 > last - address) {
    return error = "outside the memory (" + Hex(first).substr(2) + " to " + Hex(last).substr(2) +
                   ")",
           false;
  }
  std::vector<std::string> lines;
  const std::uint32_t end = address + static_cast<std::uint32_t>(length) - 1;
  if (!Query(std::string("dump /i ") + name + " " + Hex(address) + " " + Hex(end), lines))
    return error = kNoAnswer, false;
  std::vector<int> bytes(length, -1);
  for (const std::string& l : lines) {
    if (l.size() < 11 || l[0] != ':') continue;
    auto byteAt = [&](std::size_t i) {
      return static_cast<unsigned>(std::strtoul(l.substr(1 + 2 * i, 2).c_str(), nullptr, 16));
    };
    const unsigned count = byteAt(0);
    if (byteAt(3) != 0 || l.size() < 11 + 2 * count) continue;
    const unsigned at = byteAt(1) << 8 | byteAt(2);
    for (unsigned i = 0; i < count; ++i) {
      if (at + i >= address && at + i <= end) bytes[at + i - address] = static_cast<int>(byteAt(4 + i));
    }
  }
  out.clear();
  for (int v : bytes) {
    if (v < 0) return error = "s51 gave only part of the memory", false;
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return true;
}

std::vector<DisassembledLine> S51Engine::Disassemble(std::uint16_t address, int count) const {
  std::vector<DisassembledLine> result;
  if (count <= 0) return result;
  const unsigned end = std::min(0xFFFFu, address + 3u * static_cast<unsigned>(count));
  std::vector<std::string> lines;
  if (!Query("dc " + Hex(address) + " " + Hex(end), lines)) return result;
  for (const std::string& l : lines) {
    if (l.rfind("0x", 0) != 0 || l.find(">:") != std::string::npos) continue;
    std::istringstream in(l);
    std::string word;
    in >> word;
    DisassembledLine line{static_cast<std::uint16_t>(std::strtoul(word.c_str(), nullptr, 16)), {}, {}};
    std::string text;
    while (in >> word) {
      if (text.empty() && line.Bytes.empty() && (word == "F" || word == "?" || word == "F?")) continue;
      if (text.empty() && IsHexByte(word)) {
        line.Bytes.push_back(static_cast<std::uint8_t>(std::strtoul(word.c_str(), nullptr, 16)));
        continue;
      }
      if (word[0] == '<') {
        // s51 names an operand after it: "0x90 <P1>,A". An SFR's name stands for its
        // address; a label of the code (".reset") is left out.
        const std::size_t close = word.find('>');
        const std::string name = word.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        const std::string rest = close == std::string::npos ? "" : word.substr(close + 1);
        const std::size_t number = text.rfind("0x");
        if (!name.empty() && name[0] != '.' && number != std::string::npos) {
          std::size_t end = number + 2;
          while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
          std::size_t from = number;
          // A bit comes as its bit address run into its register's: "0x900x90 <P1>.0" is
          // P1.0, so the bit address goes with the register's.
          if (!rest.empty() && rest[0] == '.') {
            std::size_t digits = number;
            while (digits > 0 && std::isxdigit(static_cast<unsigned char>(text[digits - 1]))) --digits;
            if (digits >= 2 && digits < number && text.compare(digits - 2, 2, "0x") == 0) from = digits - 2;
          }
          text.replace(from, end - from, name);
        }
        text += rest;
        continue;
      }
      text += (text.empty() ? "" : " ") + word;
    }
    line.Text = text;
    if (line.Bytes.empty()) continue;
    result.push_back(std::move(line));
    if (static_cast<int>(result.size()) == count) break;
  }
  return result;
}

std::uint64_t S51Engine::Cycles() const {
  if (!Running()) return 0;
  if (stopped_) {
    std::vector<std::string> lines;
    if (Query("timer get time", lines)) {
      for (const std::string& l : lines) {
        const std::size_t at = l.find(" clks)");
        const std::size_t open = l.rfind('(', at);
        if (at != std::string::npos && open != std::string::npos)
          return std::strtoull(l.c_str() + open + 1, nullptr, 10) / 12;
      }
    }
  }
  // Running: as far as the pacing has let it go.
  const double lead = options_.LeadUs * 1e-6;
  const double seconds = std::max(0.0, pacedNs_ * 1e-9 - lead);
  return static_cast<std::uint64_t>(seconds * options_.XtalHz / 12.0);
}

double S51Engine::SimulatedSeconds() const {
  return static_cast<double>(Cycles()) * 12.0 / options_.XtalHz;
}

void S51Engine::SetStopObserver(std::function<void(std::uint16_t pc)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  stopObserver_ = std::move(observer);
}

}  // namespace zeph::board
