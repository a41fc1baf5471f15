// The program engine for 8048 code: our own MCS-48 processor (i8048_cpu.h), run in real time
// on a thread of its own.
//
// Pacing: the thread wakes every SliceMs, runs the machine cycles that the wall clock says
// are due since the start, and sleeps again. A program in a delay loop thus costs a few
// hundred instructions per slice, and the simulated time never runs ahead of the wall clock
// by more than a slice. When the thread falls far behind (the machine was suspended), it
// skips the lost time instead of racing to catch up.
//
// The 8048 has no UART: bytes from the PC are dropped and the program never sends any; the
// terminal is told so (TerminalNote).
#pragma once

#include "board/engine_debug.h"
#include "board/i8048_cpu.h"
#include "board/program_engine.h"

#include <atomic>
#include <bitset>
#include <functional>
#include <set>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zeph::board {

struct I8048Options {
  std::uint32_t XtalHz = 6000000;  // the crystal BRIX48.TAB's timing assumes
  std::uint32_t SliceMs = 2;
  std::size_t RamSize = 128;       // 8049; 64 for an 8048
  std::size_t HistoryLimit = 4096; // port changes kept for PortHistory
};

// Machine cycles per second at `xtalHz` (15 clocks each).
inline double I8048CyclesPerSecond(std::uint32_t xtalHz) { return xtalHz / 15.0; }

// One change of an output port (P1, P2 or BUS), kept for the tests.
struct I8048PortChange {
  std::string Port;
  std::uint8_t Value;
  std::uint64_t Cycles;  // since the start
  double WallSeconds;
  bool operator==(const I8048PortChange&) const = default;
};

// Debugging: breakpoints are looked for before each instruction the running program executes.
// A stopped program keeps its thread, which then only sleeps; steps run on the caller's thread
// as fast as the processor goes, and the pacing takes up the wall clock from where the program
// is resumed.
class I8048Engine final : public ProgramEngine, public EngineDebugger {
 public:
  explicit I8048Engine(I8048Options options = {});
  ~I8048Engine() override;
  I8048Engine(const I8048Engine&) = delete;
  I8048Engine& operator=(const I8048Engine&) = delete;

  bool Start(const std::array<std::uint8_t, 65536>& memory, std::uint16_t startAddress,
             bool is8048, std::string& message) override;
  void Stop() override;
  bool Running() const override { return running_; }
  void SendToProgram(std::uint8_t) override {}
  bool ReceiveFromProgram(std::uint8_t&) override { return false; }
  // 1 and 2 are the ports, 0 is BUS.
  std::uint8_t Port(int n) const override;
  std::vector<PortReading> Ports() const override;
  std::string TerminalNote() const override;
  void SetPortObserver(PortObserver observer) override;

  I8048Options& Options() { return options_; }
  // The test inputs and the interrupt line, as switches on the board would set them.
  void SetT0(bool level);
  void SetT1(bool level);
  void SetIntLow(bool low);
  // P1, P2 (eight pins each), T0, T1 and INT (one line each; INT low asks for the interrupt).
  std::vector<InputReading> Inputs() const override;
  bool SetInput(const std::string& name, std::uint8_t levels) override;

  // Machine cycles and instructions run since the start.
  std::uint64_t Cycles() const override;
  std::uint64_t Instructions() const;

  EngineDebugger* Debugger() override { return this; }
  RunState State() const override;
  bool Halt(std::string& error) override;
  bool Resume(std::string& error) override;
  bool Step(unsigned count, std::string& error) override;
  // A call runs until it has returned, at most StepOverLimitSeconds of board time.
  bool StepOver(std::string& error) override;
  bool SetBreakpoint(std::uint16_t address, std::string& error) override;
  bool ClearBreakpoint(std::uint16_t address, std::string& error) override;
  std::vector<std::uint16_t> Breakpoints() const override;
  // A, PSW, R0 to R7 of the selected bank, PC, F0, F1, T (the timer), SP.
  std::vector<RegisterValue> Registers() const override;
  // Code: the 4 KB program memory; Iram: the data memory; Xram: the 256 bytes MOVX reaches.
  bool ReadMemory(MemorySpace space, std::uint32_t address, std::size_t length,
                  std::vector<std::uint8_t>& out, std::string& error) const override;
  std::vector<DisassembledLine> Disassemble(std::uint16_t address, int count) const override;
  double SimulatedSeconds() const override;
  void SetStopObserver(std::function<void(std::uint16_t pc)> observer) override;
  static constexpr double StepOverLimitSeconds = 10;
  std::vector<I8048PortChange> PortHistory() const;

 private:
  void Run();
  // Runs until `cycles`, a stop or a breakpoint; returns true when it reached a breakpoint,
  // whose address is then in `hit`.
  bool RunUntil(std::uint64_t cycles, std::uint16_t& hit);
  // One instruction, with the port changes it made recorded (mutex_ held).
  void StepLocked();
  bool BreakAt(std::uint16_t pc) const { return breakAt_[pc & 0xFFF]; }
  void Record(const char* port, std::uint8_t value);

  I8048Options options_;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> running_{false};
  std::atomic<std::uint8_t> p1_{0xFF}, p2_{0xFF}, bus_{0xFF};
  std::chrono::steady_clock::time_point start_;  // set before the thread starts

  mutable std::mutex mutex_;
  I8048Cpu cpu_;                          // guarded by mutex_
  std::deque<I8048PortChange> history_;   // guarded by mutex_
  PortObserver observer_;                 // guarded by mutex_
  I8048Pins pins_;                        // the switches; guarded by mutex_

  std::atomic<bool> halted_{false};       // stopped at a breakpoint, by Halt or by a step
  bool skipBreak_ = false;                // the next instruction runs even at a breakpoint
  std::set<std::uint16_t> breakpoints_;   // guarded by mutex_
  std::bitset<I8048Cpu::RomSize> breakAt_;  // those within the program memory; mutex_
  mutable std::mutex stopMutex_;
  std::function<void(std::uint16_t)> stopObserver_;  // guarded by stopMutex_
};

}  // namespace zeph::board
