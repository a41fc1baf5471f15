// The serial port to the board, on the registers of an 8250-style UART: set-up, single bytes
// sent and received by polling, the control lines DTR and RTS (RTS resets the board), and the
// presence test.
//
// The old program counted its time-outs in reads of the line status register. Behind an
// operating-system device a register read costs anything from a microsecond to a USB round
// trip, so here the time-outs are deadlines on the clock (SerialTimeouts), and waiting sleeps in
// the backend until the line status may have changed instead of spinning. Nothing waits
// without end: a transmitter from which no byte leaves for StallMs is a line that does not
// send, and the operation records that as its LineFault instead of dropping the byte.
//
// Before a control line changes, the output is drained: the board is reset through RTS, and
// the last bytes of the code must have left the line by then, not wait in a FIFO or an
// adapter's buffer.
#pragma once

#include "core/settings.h"
#include "core/state.h"
#include "platform/clock.h"
#include "platform/serial/uart.h"

#include <cstdint>
#include <functional>
#include <string>

namespace zeph {

// The control lines as SetControlLines takes them, one bit each as in the modem control
// register; RTS on holds the board in reset.
namespace control {
inline constexpr std::uint8_t Off = 0, Dtr = platform::uart::Dtr, Rts = platform::uart::Rts;
}  // namespace control

// The byte as two upper-case hexadecimal digits, high nibble first ("0A", "FF").
std::string ByteToHex(std::uint8_t b);

struct SerialTimeouts {
  // A request byte of the board's loader. USB-serial adapters hold received bytes for up to
  // 16 ms before they pass them on; the rest is margin for a loaded machine.
  std::uint32_t ReceiveMs = 200;
  // The terminal's receive, ten times the above as of old.
  std::uint32_t ReceiveQuietMs = 2000;
  // No byte has left the transmitter for this long (plus one byte's line time at very low
  // rates): the line does not send, and the byte waiting for room is not sent.
  std::uint32_t StallMs = 2000;
};

// Why an operation on the line failed; cleared when the next operation acquires the port.
enum class LineFault {
  None,
  Stalled,     // no byte left for StallMs
  WriteError,  // the device refused a byte or went away while in use
  Stopped,     // StopRequested ended a wait for the line (Esc)
};

class SerialPort {
 public:
  using PauseFn = std::function<void(std::uint32_t ms)>;

  // `pause` makes the protocol pauses (the screen's Delay, which keeps the mouse ticking); by
  // default the clock sleeps.
  SerialPort(platform::UartBus& bus, platform::Clock& clock, Settings& settings,
             ProgramState& state, PauseFn pause = {})
      : bus_(bus), clock_(clock), settings_(settings), state_(state), pause_(std::move(pause)) {}

  // Programs the UART at PortBase for Baud, 8 data bits, 2 stop bits, no parity, interrupts
  // off, DTR and RTS off. A Baud outside 1 to 115200 has no divisor: the port is left as it is.
  void InitPort();
  // Waits for room in the transmitter, then writes `b`. False when the byte was not sent:
  // the line stalled, the wait was stopped, or the device failed (see Fault).
  bool SendByte(std::uint8_t b) { return SendBytes(&b, 1); }
  // The bytes of one command, each after room for it in the transmitter, handed on to the
  // device together. False at the first that was not sent; the rest are not written.
  bool SendBytes(const std::uint8_t* bytes, std::size_t count);
  // Waits for a byte; on time-out ErrorCode becomes ErrNoAnswer, b 0, after a 10 ms pause.
  void ReceiveByte(std::uint8_t& b);
  // The same with the terminal's longer time-out and without touching ErrorCode.
  std::uint8_t ReceiveByteQuiet();
  // Ten 0x00 bytes 2 ms apart, then one received byte read and dropped; ends at the first byte
  // that cannot be sent.
  void SendZeroBurst();
  // control::Off, control::Dtr, control::Rts (board in reset) or both. Drains first; the
  // lines change also when that fails.
  void SetControlLines(std::uint8_t v);
  // Waits until every byte written has left the line, at most until no byte has left for
  // StallMs. False when it did not (Fault says why); after a fault it does not wait again.
  bool Drain();
  // RTS on for 100 ms, then both lines off.
  void PulseReset();
  bool IsPortPresent();
  // Port 1 to 4 and its base address; any other number changes nothing.
  void SelectComPort(int n);

  // Line status bit 0: a byte waits.
  bool DataWaiting();
  // Drops what the receiver holds: a byte from before an exchange (a program's answer nobody
  // read) is no answer to it. At most a FIFO's worth and some: a board that keeps sending is
  // not waited out.
  void DiscardInput();
  std::uint8_t LineStatus();
  // Sleeps at most `ms` or until a byte may have arrived.
  void WaitForData(std::uint32_t ms);
  // Looks for a device that went away (every operation that needs the port starts with this),
  // and forgets the last operation's fault.
  void Acquire();
  LineFault Fault() const { return fault_; }
  // The backend's German reason why the port is not usable; empty when it is.
  std::string Problem() { return bus_.Problem(settings_.PortBase); }
  // "Schnittstelle COM2 nicht vorhanden." for the selected port.
  std::string AbsentMessage() const;

  void Pause(std::uint32_t ms);
  platform::Clock& Clock() { return clock_; }

  SerialTimeouts Timeouts;
  // Asked now and then while a wait for the line to take bytes lasts; true (Esc typed) ends
  // it with LineFault::Stopped.
  platform::StopFn StopRequested;

  // How often StopRequested is asked.
  static constexpr std::uint32_t StopCheckMs = 20;

 private:
  // Waits until a line status bit of `mask` is set or `ms` have passed; true when it is set,
  // with the status read in `lsr`. A `stoppable` wait also ends when StopRequested says so.
  bool WaitStatus(std::uint8_t mask, std::uint32_t ms, std::uint8_t* lsr = nullptr,
                  bool stoppable = false);
  // StopRequested, asked at most every StopCheckMs; remembers a yes.
  bool StopNow();
  // StallMs and one byte's line time at Baud.
  std::uint32_t StallLimitMs() const;
  void Out(std::uint8_t offset, std::uint8_t v) {
    bus_.Out(static_cast<std::uint16_t>(settings_.PortBase + offset), v);
  }
  std::uint8_t In(std::uint8_t offset) {
    return bus_.In(static_cast<std::uint16_t>(settings_.PortBase + offset));
  }

  platform::UartBus& bus_;
  platform::Clock& clock_;
  Settings& settings_;
  ProgramState& state_;
  PauseFn pause_;
  LineFault fault_ = LineFault::None;
  bool stopped_ = false;
  std::uint64_t stopAskedAt_ = 0;
  // The port answered in this operation: reading absent after that means it failed.
  bool seen_ = false;
};

}  // namespace zeph
