// Debugging the program on the simulated board: stop it, step it, set breakpoints, look at its
// registers and memory. Reached through ProgramEngine::Debugger(); an engine without one
// returns null.
//
// Every member may be called from any thread (the monitor's screen, its line mode, the
// board's server thread); the engine serialises them. Calls that fail say why in `error`, in
// English for the monitor, and change nothing.
//
// Breakpoints are the board's: they hold across a reset and the next download, and they can be
// set while the board is in its loader. A reset (RTS, any loader's start) ends a stop: the
// board is back in its loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zeph::board {

enum class MemorySpace { Code, Iram, Xram, Sfr };

// One register as the monitor shows it: "A", "B", "PSW", "SP", "DPTR", "R0" to "R7" of the
// active bank, "PC"; the 8048 also "F0", "F1", "T".
struct RegisterValue {
  std::string Name;
  unsigned Value;
  int Bits;  // 1 for a flag, 8, 12 (the 8048's PC) or 16
  bool operator==(const RegisterValue&) const = default;
};

struct DisassembledLine {
  std::uint16_t Address;
  std::vector<std::uint8_t> Bytes;
  std::string Text;  // "MOV A,#12H"
  bool operator==(const DisassembledLine&) const = default;
};

// Loader: no program runs (after a reset, before the first start). Stopped: at a breakpoint,
// by Halt or after a step; the program's state can be read.
enum class RunState { Loader, Running, Stopped };

class EngineDebugger {
 public:
  virtual ~EngineDebugger() = default;

  virtual RunState State() const = 0;
  // Stops the running program before its next instruction.
  virtual bool Halt(std::string& error) = 0;
  // Runs the stopped program on from its PC.
  virtual bool Resume(std::string& error) = 0;
  // Runs `count` instructions of the stopped program (a running one is stopped first); stops
  // early at a breakpoint.
  virtual bool Step(unsigned count, std::string& error) = 0;
  // One instruction; a call runs until it has returned (or a breakpoint is reached).
  virtual bool StepOver(std::string& error) = 0;
  virtual bool SetBreakpoint(std::uint16_t address, std::string& error) = 0;
  virtual bool ClearBreakpoint(std::uint16_t address, std::string& error) = 0;
  // In ascending order.
  virtual std::vector<std::uint16_t> Breakpoints() const = 0;
  // Of the stopped program (empty in the loader; while running, as far as the engine can
  // tell without stopping it, possibly empty). Always includes "PC" when not empty.
  virtual std::vector<RegisterValue> Registers() const = 0;
  virtual bool ReadMemory(MemorySpace space, std::uint32_t address, std::size_t length,
                          std::vector<std::uint8_t>& out, std::string& error) const = 0;
  // `count` instructions from `address` on; fewer (or none) where the engine cannot tell.
  virtual std::vector<DisassembledLine> Disassemble(std::uint16_t address, int count) const = 0;
  // Machine cycles and simulated time since the program started.
  virtual std::uint64_t Cycles() const = 0;
  virtual double SimulatedSeconds() const = 0;
  // Called (on the engine's thread) when a breakpoint stops the program that ran, with the
  // breakpoint's address. Not called for the end of a step.
  virtual void SetStopObserver(std::function<void(std::uint16_t pc)> observer) = 0;
};

}  // namespace zeph::board
