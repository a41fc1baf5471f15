// The serial ports as the program sees them: the registers of 8250-style UARTs, addressed by
// port base (0x3F8, 0x2F8, 0x3E8, 0x2E8) plus register offset, as with direct port I/O.
//
// Register reads and writes are the whole contract of the old hardware. A port behind an
// operating-system device also needs things a real UART never did: a way to sleep until a line
// status bit may have changed (so that waiting for a byte does not spin), a moment at which a
// device that went away is looked for again, and a wait until the bytes that its queues and an
// adapter's buffer still hold have left the line. All have harmless defaults, so a bus that
// only knows registers still works.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zeph::platform {

// Register offsets and the bits the program uses.
namespace uart {
inline constexpr std::uint8_t Data = 0;          // receive buffer / transmit holding / DLL
inline constexpr std::uint8_t InterruptEnable = 1;  // IER / DLM
inline constexpr std::uint8_t InterruptId = 2;
inline constexpr std::uint8_t LineControl = 3;
inline constexpr std::uint8_t ModemControl = 4;
inline constexpr std::uint8_t LineStatus = 5;
inline constexpr std::uint8_t ModemStatus = 6;
inline constexpr std::uint8_t Scratch = 7;

inline constexpr std::uint8_t Dlab = 0x80;         // line control: divisor latch access
inline constexpr std::uint8_t Dtr = 0x01;          // modem control
inline constexpr std::uint8_t Rts = 0x02;
inline constexpr std::uint8_t DataReady = 0x01;    // line status
inline constexpr std::uint8_t ThrEmpty = 0x20;
inline constexpr std::uint8_t TransmitterEmpty = 0x40;

// The UART's input clock divided by 16: the rate that divisor 1 gives.
inline constexpr std::uint32_t BaseRate = 115200;
}  // namespace uart

// How a wait for the output to leave the line ended.
enum class DrainResult {
  Drained,  // every byte written has left (or there is nothing that could hold one)
  Stalled,  // no byte has left for the time given: the device does not send
  Stopped,  // the caller's stop request ended the wait
};

// Asked now and then during a long wait; true ends it.
using StopFn = std::function<bool()>;

class UartBus {
 public:
  virtual ~UartBus() = default;
  virtual void Out(std::uint16_t address, std::uint8_t value) = 0;
  virtual std::uint8_t In(std::uint16_t address) = 0;

  // The port at `base` is about to be used by an operation (set-up, download, terminal, reset,
  // presence test): a device that could not be opened, or that went away, is tried again.
  virtual void Acquire(std::uint16_t base) { (void)base; }
  // Sleeps at most `ms` until a line status bit of `mask` may have become set on the port at
  // `base`. May return early, or at once where the backend cannot wait; callers keep their own
  // deadline and read the status again.
  virtual void WaitLineStatus(std::uint16_t base, std::uint8_t mask, std::uint32_t ms) {
    (void)base, (void)mask, (void)ms;
  }
  // Hands the bytes written to the data register of the port at `base` on to the device now.
  // A port behind a device may hold written bytes until this call, its next wait or a read of
  // a register other than the line status (which counts them as waiting), so that the bytes of
  // one command reach the device in one call.
  virtual void Flush(std::uint16_t base) { (void)base; }
  // Why the port at `base` cannot be used, as a German text for the user ("/dev/ttyS1:
  // Zugriff verweigert"); empty when it works or when there is nothing more to say.
  virtual std::string Problem(std::uint16_t base) { (void)base; return {}; }
  // Waits until the bytes written to the port at `base` have left the line, beyond what the
  // line status register shows (an operating system's queues, an adapter's buffer); gives up
  // once no byte has left for `stallMs`. A port that is all registers has nothing more to wait
  // for: its caller reads the transmitter-empty bit.
  virtual DrainResult Drain(std::uint16_t base, std::uint32_t stallMs, const StopFn& stop) {
    (void)base, (void)stallMs, (void)stop;
    return DrainResult::Drained;
  }
};

// No UART at any address: every register reads 0xFF and writes go nowhere.
class AbsentUartBus final : public UartBus {
 public:
  void Out(std::uint16_t, std::uint8_t) override {}
  std::uint8_t In(std::uint16_t) override { return 0xFF; }
};

// One UART, its registers by offset 0 to 7.
class UartPort {
 public:
  virtual ~UartPort() = default;
  virtual void Out(std::uint8_t offset, std::uint8_t value) = 0;
  virtual std::uint8_t In(std::uint8_t offset) = 0;
  virtual void Acquire() {}
  virtual void WaitLineStatus(std::uint8_t mask, std::uint32_t ms) { (void)mask, (void)ms; }
  virtual void Flush() {}
  virtual std::string Problem() { return {}; }
  virtual DrainResult Drain(std::uint32_t stallMs, const StopFn& stop) {
    (void)stallMs, (void)stop;
    return DrainResult::Drained;
  }
};

// The four port addresses, each served by a UartPort or by nothing (reads 0xFF). Addresses
// outside the four 8-register blocks read 0xFF too.
class PortUartBus final : public UartBus {
 public:
  // Puts `port` at `base` (0x3F8, 0x2F8, 0x3E8 or 0x2E8); a null port makes it absent.
  void Attach(std::uint16_t base, std::unique_ptr<UartPort> port);
  UartPort* PortAt(std::uint16_t base);

  void Out(std::uint16_t address, std::uint8_t value) override;
  std::uint8_t In(std::uint16_t address) override;
  void Acquire(std::uint16_t base) override;
  void WaitLineStatus(std::uint16_t base, std::uint8_t mask, std::uint32_t ms) override;
  void Flush(std::uint16_t base) override;
  std::string Problem(std::uint16_t base) override;
  DrainResult Drain(std::uint16_t base, std::uint32_t stallMs, const StopFn& stop) override;

 private:
  UartPort* Find(std::uint16_t address, std::uint8_t& offset);
  // COM1 to COM4 in order of their number.
  std::unique_ptr<UartPort> ports_[4];
};

// The base address of COM1..COM4 and back; 0 for an address that is none of them.
int ComNumberOfBase(std::uint16_t base);

}  // namespace zeph::platform
