// What runs the loaded program on the simulated board. The board's loader hands over its memory
// and the start address after the start command; the engine's UART is the board's serial line.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zeph::platform {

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
  // Last value the program wrote to port 1 or 3 (0xFF after reset).
  virtual std::uint8_t Port(int n) const = 0;
  // Why the last start did not run (the German message Start gave); empty otherwise and after
  // Stop.
  virtual std::string Message() const { return {}; }
  // The output ports of the processor this engine runs, with their last values.
  virtual std::vector<PortReading> Ports() const { return {{"P1", Port(1)}, {"P3", Port(3)}}; }
  // What the terminal should tell about the running program's serial line (a processor
  // without a UART); empty when there is nothing to say.
  virtual std::string TerminalNote() const { return {}; }
  // Called on the engine's own thread for every change of an output port, from the next
  // start on; engines without a trace ignore it.
  virtual void SetPortObserver(PortObserver) {}
};

}  // namespace zeph::platform
