// A UART behind a serial device of the operating system (/dev/ttyS1, a USB adapter, a pty).
//
// The registers are kept here and turned into what the device understands: the divisor and the
// line control into the line format (any rate 115200 / divisor, through the arbitrary-rate
// interface), modem control into DTR and RTS, line status from the device's queues, modem
// status from its input lines. The device is opened on first use, raw and without flow
// control.
//
// A device that cannot be opened, or that fails later (a USB adapter pulled out), makes the
// port absent: every register reads 0xFF and nothing waits. The next Acquire opens it again
// and gives it the registers' settings, so replugging needs no restart.
//
// Where the kernel queues output, the transmit holding register counts as empty while fewer
// than 16 bytes wait (a 16550's FIFO worth), and a change of the control lines first lets the
// queue drain: the board must not be reset under bytes that are still on their way. A device
// without modem control lines (a pty) carries data all the same.
#pragma once

#include "platform/clock.h"
#include "platform/serial/uart.h"

#include <cstdint>
#include <string>

namespace zeph::platform {

class TtyUartPort final : public UartPort {
 public:
  TtyUartPort(Clock& clock, std::string device) : clock_(clock), device_(std::move(device)) {}
  ~TtyUartPort() override;
  TtyUartPort(const TtyUartPort&) = delete;
  TtyUartPort& operator=(const TtyUartPort&) = delete;

  void Out(std::uint8_t offset, std::uint8_t value) override;
  std::uint8_t In(std::uint8_t offset) override;
  void Acquire() override;
  void WaitLineStatus(std::uint8_t mask, std::uint32_t ms) override;
  std::string Problem() override;

  const std::string& Device() const { return device_; }
  bool IsOpen() const { return fd_ >= 0; }
  bool HasModemLines() const { return hasModemLines_; }
  // Bytes that could not be handed to the device because its queue stayed full.
  long DroppedBytes() const { return dropped_; }

  // Bytes that may wait in the kernel while the transmit holding register still reads empty.
  static constexpr int QueueSlack = 16;
  // Longest drain before a control-line change, on top of the queued bytes' own line time.
  static constexpr std::uint32_t DrainSlackMs = 500;

 private:
  bool Open();
  void Lost(int error);
  void ApplyLine();
  void ApplyModemControl(std::uint8_t previous);
  void Drain();
  bool FillPending();
  int OutputQueued();
  bool Dlab() const { return (lcr_ & uart::Dlab) != 0; }
  void Touch();

  Clock& clock_;
  std::string device_;
  int fd_ = -1;
  bool tried_ = false;
  std::string problem_;
  bool hasModemLines_ = true;
  long dropped_ = 0;

  std::uint8_t dll_ = 6, dlm_ = 0, ier_ = 0, lcr_ = 0x07, mcr_ = 0, scratch_ = 0;
  std::uint8_t lastRx_ = 0, lastMsr_ = 0;
  bool pending_ = false;
  std::uint8_t pendingByte_ = 0;
};

// The German reason for an errno from opening or using a serial device.
std::string SerialErrorText(int error);

}  // namespace zeph::platform
