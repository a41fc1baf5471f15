#include "board/i8048_engine.h"

#include "board/engine_messages.h"

#include <algorithm>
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
  }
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

void I8048Engine::RunUntil(std::uint64_t cycles) {
  std::lock_guard<std::mutex> lock(mutex_);
  const I8048State& s = cpu_.State();
  while (s.Cycles < cycles && !quit_) {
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
}

void I8048Engine::Run() {
  const double perSecond = I8048CyclesPerSecond(options_.XtalHz);
  const auto slice = std::chrono::milliseconds(std::max<std::uint32_t>(options_.SliceMs, 1));
  const auto start = start_;
  double skipped = 0;  // seconds given up after a stall
  auto next = start;
  while (!quit_) {
    const auto now = SteadyClock::now();
    const double wall = std::chrono::duration<double>(now - start).count();
    const double done = static_cast<double>(Cycles());
    double due = (wall - skipped) * perSecond;
    if (due - done > kMaxLagSeconds * perSecond) {
      skipped += (due - done) / perSecond;
      due = done;
    }
    RunUntil(static_cast<std::uint64_t>(due));
    next += slice;
    if (next < now) next = now + slice;
    std::this_thread::sleep_until(next);
  }
}

}  // namespace zeph::board
