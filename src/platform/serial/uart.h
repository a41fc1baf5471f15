// The serial ports as the program sees them: the registers of 8250-style UARTs, addressed by
// port base (0x3F8, 0x2F8, 0x3E8, 0x2E8) plus register offset, as with direct port I/O.
#pragma once

#include <cstdint>

namespace zeph::platform {

class UartBus {
 public:
  virtual ~UartBus() = default;
  virtual void Out(std::uint16_t address, std::uint8_t value) = 0;
  virtual std::uint8_t In(std::uint16_t address) = 0;
};

// No UART at any address: every register reads 0xFF and writes go nowhere.
class AbsentUartBus final : public UartBus {
 public:
  void Out(std::uint16_t, std::uint8_t) override {}
  std::uint8_t In(std::uint16_t) override { return 0xFF; }
};

}  // namespace zeph::platform
