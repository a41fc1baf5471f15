#include "board/i8048_engine.h"

#include "board/engine_messages.h"

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <utility>

namespace zeph::board {

namespace {
using SteadyClock = std::chrono::steady_clock;

// Behind by more than this, the engine gives up the lost time rather than run it at full
// speed.
constexpr double kMaxLagSeconds = 0.25;

void ApplyPins(I8048Cpu& cpu, const I8048Pins& pins) {
  cpu.SetT0(pins.T0);
  cpu.SetT1(pins.T1);
  cpu.SetIntLow(pins.IntLow);
  cpu.SetPortInput(1, pins.P1);
  cpu.SetPortInput(2, pins.P2);
}
}  // namespace

I8048Engine::I8048Engine(I8048Options options)
    : options_(std::move(options)), cpu_(options_.RamSize) {}

I8048Engine::~I8048Engine() { Stop(); }

bool I8048Engine::Start(const std::array<std::uint8_t, 65536>& memory,
                        std::uint16_t startAddress, bool, std::string& message) {
  Stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cpu_ = I8048Cpu(options_.RamSize);
    ApplyPins(cpu_, pins_);
    // The chip sees the first 4 KB of the board's memory as its program memory.
    std::copy_n(memory.begin(), I8048Cpu::RomSize, cpu_.Rom().begin());
    cpu_.State().PC = startAddress & 0xFFF;
    history_.clear();
    skipBreak_ = false;
  }
  halted_ = false;
  p1_ = p2_ = bus_ = 0xFF;
  quit_ = false;
  running_ = true;
  start_ = SteadyClock::now();
  thread_ = std::thread([this] { Run(); });
  message.clear();
  return true;
}

void I8048Engine::Stop() {
  quit_ = true;
  if (thread_.joinable()) thread_.join();
  running_ = false;
  halted_ = false;
  p1_ = p2_ = bus_ = 0xFF;
}

std::uint8_t I8048Engine::Port(int n) const {
  switch (n) {
    case 0: return bus_;
    case 1: return p1_;
    case 2: return p2_;
    default: return 0xFF;
  }
}

std::vector<PortReading> I8048Engine::Ports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {{"P1", static_cast<std::uint8_t>(p1_ & pins_.P1)},
          {"P2", static_cast<std::uint8_t>(p2_ & pins_.P2)},
          {"BUS", bus_}};
}

std::vector<InputReading> I8048Engine::Inputs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {{"P1", 8, pins_.P1},
          {"P2", 8, pins_.P2},
          {"T0", 1, static_cast<std::uint8_t>(pins_.T0)},
          {"T1", 1, static_cast<std::uint8_t>(pins_.T1)},
          {"INT", 1, static_cast<std::uint8_t>(!pins_.IntLow)}};
}

bool I8048Engine::SetInput(const std::string& name, std::uint8_t levels) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool high = levels & 1;
  if (name == "P1") pins_.P1 = levels;
  else if (name == "P2") pins_.P2 = levels;
  else if (name == "T0") pins_.T0 = high;
  else if (name == "T1") pins_.T1 = high;
  else if (name == "INT") pins_.IntLow = !high;
  else return false;
  ApplyPins(cpu_, pins_);
  return true;
}

std::string I8048Engine::TerminalNote() const {
  return running_ ? kNo8048UartMessage : std::string();
}

void I8048Engine::SetPortObserver(PortObserver observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

void I8048Engine::SetT0(bool level) {
  std::lock_guard<std::mutex> lock(mutex_);
  pins_.T0 = level;
  cpu_.SetT0(level);
}

void I8048Engine::SetT1(bool level) {
  std::lock_guard<std::mutex> lock(mutex_);
  pins_.T1 = level;
  cpu_.SetT1(level);
}

void I8048Engine::SetIntLow(bool low) {
  std::lock_guard<std::mutex> lock(mutex_);
  pins_.IntLow = low;
  cpu_.SetIntLow(low);
}

std::uint64_t I8048Engine::Cycles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cpu_.State().Cycles;
}

std::uint64_t I8048Engine::Instructions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cpu_.State().Instructions;
}

std::vector<I8048PortChange> I8048Engine::PortHistory() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {history_.begin(), history_.end()};
}

// Called with mutex_ held.
void I8048Engine::Record(const char* port, std::uint8_t value) {
  const double wallSeconds =
      std::chrono::duration<double>(SteadyClock::now() - start_).count();
  const std::uint64_t cycles = cpu_.State().Cycles;
  if (history_.size() >= options_.HistoryLimit) history_.pop_front();
  history_.push_back({port, value, cycles, wallSeconds});
  if (observer_) {
    observer_({cycles, cycles / I8048CyclesPerSecond(options_.XtalHz), wallSeconds, port,
               value});
  }
}

void I8048Engine::StepLocked() {
  const I8048State& s = cpu_.State();
  cpu_.Step();
  // A port change is looked for after every instruction, so the trace has its cycle.
  if (s.P1 != p1_) {
    p1_ = s.P1;
    Record("P1", s.P1);
  }
  if (s.P2 != p2_) {
    p2_ = s.P2;
    Record("P2", s.P2);
  }
  if (s.Bus != bus_) {
    bus_ = s.Bus;
    Record("BUS", s.Bus);
  }
}

bool I8048Engine::RunUntil(std::uint64_t cycles, std::uint16_t& hit) {
  std::lock_guard<std::mutex> lock(mutex_);
  const I8048State& s = cpu_.State();
  while (s.Cycles < cycles && !quit_ && !halted_) {
    if (BreakAt(s.PC) && !skipBreak_) {
      halted_ = true;
      hit = s.PC;
      return true;
    }
    skipBreak_ = false;
    StepLocked();
  }
  return false;
}

void I8048Engine::Run() {
  const double perSecond = I8048CyclesPerSecond(options_.XtalHz);
  const auto slice = std::chrono::milliseconds(std::max<std::uint32_t>(options_.SliceMs, 1));
  const auto start = start_;
  double skipped = 0;  // seconds given up after a stall or while stopped
  auto next = start;
  while (!quit_) {
    const auto now = SteadyClock::now();
    const double wall = std::chrono::duration<double>(now - start).count();
    const double done = static_cast<double>(Cycles());
    double due = (wall - skipped) * perSecond;
    // Stopped, or behind by too much: the time from here on counts.
    if (halted_ || due - done > kMaxLagSeconds * perSecond) {
      skipped = wall - done / perSecond;
      due = done;
    }
    std::uint16_t hit = 0;
    if (!halted_ && RunUntil(static_cast<std::uint64_t>(due), hit)) {
      std::function<void(std::uint16_t)> observer;
      {
        std::lock_guard<std::mutex> lock(stopMutex_);
        observer = stopObserver_;
      }
      if (observer) observer(hit);
    }
    next += slice;
    if (next < now) next = now + slice;
    std::this_thread::sleep_until(next);
  }
}

namespace {
constexpr const char* kNotRunning = "no program is running (the board is in its loader)";
}

RunState I8048Engine::State() const {
  if (!running_) return RunState::Loader;
  return halted_ ? RunState::Stopped : RunState::Running;
}

bool I8048Engine::Halt(std::string& error) {
  if (!running_) return error = kNotRunning, false;
  halted_ = true;
  // Taking the lock waits for the instruction under way.
  std::lock_guard<std::mutex> lock(mutex_);
  return true;
}

bool I8048Engine::Resume(std::string& error) {
  if (!running_) return error = kNotRunning, false;
  if (!halted_) return error = "the program is running", false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Leaving a breakpoint runs its instruction first.
  skipBreak_ = true;
  halted_ = false;
  return true;
}

bool I8048Engine::Step(unsigned count, std::string& error) {
  if (!Halt(error)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  for (unsigned i = 0; i < count; ++i) {
    if (i > 0 && BreakAt(cpu_.State().PC)) break;
    StepLocked();
  }
  return true;
}

bool I8048Engine::StepOver(std::string& error) {
  if (!Halt(error)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  const I8048State& s = cpu_.State();
  const bool isCall = (cpu_.Rom()[s.PC & 0xFFF] & 0x1F) == 0x14;
  const std::uint16_t back = I8048Next(s.PC, 2);
  const std::uint8_t depth = s.SP;
  StepLocked();
  if (!isCall) return true;
  const auto limit = s.Cycles + static_cast<std::uint64_t>(
                                    StepOverLimitSeconds * I8048CyclesPerSecond(options_.XtalHz));
  while (!(s.PC == back && s.SP == depth) && !BreakAt(s.PC)) {
    if (s.Cycles >= limit) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "the call has not returned in %g s of board time; stopped at %04X",
                    StepOverLimitSeconds, s.PC);
      error = buf;
      return false;
    }
    StepLocked();
  }
  return true;
}

bool I8048Engine::SetBreakpoint(std::uint16_t address, std::string&) {
  std::lock_guard<std::mutex> lock(mutex_);
  breakpoints_.insert(address);
  if (address < I8048Cpu::RomSize) breakAt_.set(address);
  return true;
}

bool I8048Engine::ClearBreakpoint(std::uint16_t address, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!breakpoints_.erase(address)) return error = "no breakpoint there", false;
  if (address < I8048Cpu::RomSize) breakAt_.reset(address);
  return true;
}

std::vector<std::uint16_t> I8048Engine::Breakpoints() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {breakpoints_.begin(), breakpoints_.end()};
}

std::vector<RegisterValue> I8048Engine::Registers() const {
  if (!running_) return {};
  std::lock_guard<std::mutex> lock(mutex_);
  const I8048State& s = cpu_.State();
  std::vector<RegisterValue> regs = {{"A", s.A, 8}, {"PSW", cpu_.Psw(), 8}};
  const int bank = s.BankSelect ? 24 : 0;
  for (int r = 0; r < 8; ++r) regs.push_back({"R" + std::to_string(r), s.Ram[bank + r], 8});
  regs.push_back({"PC", s.PC, 12});
  regs.push_back({"F0", s.F0, 1});
  regs.push_back({"F1", s.F1, 1});
  regs.push_back({"T", s.Timer, 8});
  regs.push_back({"SP", s.SP, 3});
  return regs;
}

bool I8048Engine::ReadMemory(MemorySpace space, std::uint32_t address, std::size_t length,
                             std::vector<std::uint8_t>& out, std::string& error) const {
  if (!running_) return error = kNotRunning, false;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint8_t* base = nullptr;
  std::size_t size = 0;
  switch (space) {
    case MemorySpace::Code: base = cpu_.Rom().data(); size = I8048Cpu::RomSize; break;
    case MemorySpace::Iram: base = cpu_.State().Ram.data(); size = options_.RamSize; break;
    case MemorySpace::Xram: base = cpu_.State().External.data(); size = 256; break;
    case MemorySpace::Sfr: return error = "the 8048 has no SFRs", false;
  }
  if (address >= size || length > size - address) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "beyond the end of the memory (%zX bytes)", size);
    return error = buf, false;
  }
  out.assign(base + address, base + address + length);
  return true;
}

std::vector<DisassembledLine> I8048Engine::Disassemble(std::uint16_t address, int count) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<DisassembledLine> lines;
  address &= 0xFFF;
  for (int i = 0; i < count; ++i) {
    const I8048Instruction in = I8048Disassemble(cpu_.Rom(), address);
    DisassembledLine line{address, {}, in.Text};
    for (int b = 0; b < in.Length; ++b) line.Bytes.push_back(cpu_.Rom()[I8048Next(address, b)]);
    lines.push_back(std::move(line));
    address = I8048Next(address, in.Length);
  }
  return lines;
}

double I8048Engine::SimulatedSeconds() const {
  return static_cast<double>(Cycles()) / I8048CyclesPerSecond(options_.XtalHz);
}

void I8048Engine::SetStopObserver(std::function<void(std::uint16_t pc)> observer) {
  std::lock_guard<std::mutex> lock(stopMutex_);
  stopObserver_ = std::move(observer);
}

}  // namespace zeph::board
