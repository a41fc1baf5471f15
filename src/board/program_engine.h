// What runs the loaded program on the simulated board. The board's loader hands over its memory
// and the start address after the start command; the engine's UART is the board's serial line.
#pragma once

#include "board/engine_debug.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zeph::board {

// One output port as the board panel shows it.
struct PortReading {
  const char* Name;  // "P1", "P3", "BUS", ...
  std::uint8_t Value;
  bool operator==(const PortReading& o) const {
    return std::string(Name) == o.Name && Value == o.Value;
  }
};

// A change of an output port, as the port trace writes it.
struct PortEvent {
  std::uint64_t Cycles;     // machine cycles since the program started
  double SimulatedSeconds;  // the same, as time on the board
  double WallSeconds;       // real time since the start
  const char* Port;
  std::uint8_t Value;
};
using PortObserver = std::function<void(const PortEvent&)>;

// An input the board's switches drive: the outside level of a port's pins, or of one line
// (the 8048's T0, T1 and INT), 1 where nothing pulls a pin low; or the voltage at one of the
// 80535's analog inputs, 0 to 255 as a conversion over the full range reads it.
struct InputReading {
  const char* Name;  // "P1", "P3", "T0", "INT", "AN0", ...
  int Bits;          // 8 for a port or an analog input, 1 for a line
  std::uint8_t Levels;
};

class ProgramEngine {
 public:
  virtual ~ProgramEngine() = default;
  // Starts the program at `startAddress` with `memory` as code memory. Returns false, with a
  // German message for the terminal, when it cannot run.
  virtual bool Start(const std::array<std::uint8_t, 65536>& memory, std::uint16_t startAddress,
                     bool is8048, std::string& message) = 0;
  // Reset: the program stops; the board is back in its loader.
  virtual void Stop() = 0;
  virtual bool Running() const = 0;
  // A byte the board's UART receives from the PC.
  virtual void SendToProgram(std::uint8_t b) = 0;
  // The next byte the program sent to the PC, if any (never blocks).
  virtual bool ReceiveFromProgram(std::uint8_t& b) = 0;
  // A descriptor that polls readable while the program has sent bytes ReceiveFromProgram has
  // not given out yet, so that whoever serves the line needs no timer; -1 when the engine has
  // none (then ask ReceiveFromProgram often).
  virtual int OutputReadyFd() const { return -1; }
  // Last value the program wrote to port 1 or 3 (0xFF after reset).
  virtual std::uint8_t Port(int n) const = 0;
  // Why the last start did not run (the German message Start gave); empty otherwise and after
  // Stop.
  virtual std::string Message() const { return {}; }
  // The ports of the processor this engine runs, at their pins: what the program wrote, and
  // 0 where an input pulls a pin low.
  virtual std::vector<PortReading> Ports() const { return {{"P1", Port(1)}, {"P3", Port(3)}}; }
  // What the terminal should tell about the running program's serial line (a processor
  // without a UART); empty when there is nothing to say.
  virtual std::string TerminalNote() const { return {}; }
  // Called on the engine's own thread for every change of an output port, from the next
  // start on; engines without a trace ignore it.
  virtual void SetPortObserver(PortObserver) {}
  // The inputs the processor reads from outside, with the levels the switches give them. They
  // are the board's switches: they keep their levels across starts and resets.
  virtual std::vector<InputReading> Inputs() const { return {}; }
  // Sets the outside levels of input `name` (bit n for pin n; a line uses bit 0); false, and
  // nothing changes, when the processor has no such input.
  virtual bool SetInput(const std::string& name, std::uint8_t levels) {
    (void)name, (void)levels;
    return false;
  }
  // Stop, step, breakpoints, registers and memory of the program (engine_debug.h); null when
  // the engine has none. Lives as long as the engine.
  virtual EngineDebugger* Debugger() { return nullptr; }
};

}  // namespace zeph::board
