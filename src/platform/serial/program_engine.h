// What runs the loaded program on the simulated board. The board's loader hands over its memory
// and the start address after the start command; the engine's UART is the board's serial line.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zeph::platform {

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
};

}  // namespace zeph::platform
