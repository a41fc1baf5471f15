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
// Written bytes go into a transmit FIFO of 16 (a 16550's worth) and from there into the
// device as far as its queue takes them, at the next Flush, wait, or access to a register other
// than the line status, so that the bytes of one command reach the device in one write (and
// the board in one read); the transmit holding register counts as empty while
// fewer than 16 bytes wait in the FIFO and the kernel together. A device that takes nothing
// more keeps them in the FIFO, never drops them, and the holding register stays full, which
// the caller sees as a transmitter that does not empty. Drain waits until the FIFO, the
// kernel's queue and the hardware behind it (a UART's FIFO, an adapter's buffer) are empty, so
// that a change of the control lines that follows cannot cut the last bytes off. A device
// without modem control lines (a pty) carries data all the same.
#pragma once

#include "platform/clock.h"
#include "platform/serial/uart.h"

#include <chrono>
#include <cstdint>
#include <functional>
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
  void Flush() override;
  std::string Problem() override;
  DrainResult Drain(std::uint32_t stallMs, const StopFn& stop) override;

  // What to do about a device that could not be opened (errno given), added to the reason;
  // set by whoever knows which port the device belongs to.
  std::function<std::string(int error)> OpenAdvice;

  const std::string& Device() const { return device_; }
  bool IsOpen() const { return fd_ >= 0; }
  bool HasModemLines() const { return hasModemLines_; }
  // Bytes written while the transmit FIFO was full (as a UART's FIFO, it loses them). The
  // caller waits for the holding register first, so this stays 0.
  long DroppedBytes() const { return dropped_; }
  // Bytes written but not yet taken by the device.
  std::size_t FifoBytes() const { return fifo_.size(); }

  // Bytes that may wait in the FIFO and the kernel while the holding register still reads
  // empty; also the size of the FIFO.
  static constexpr int QueueSlack = 16;
  // What the hardware behind the kernel's queue may still hold (a UART's FIFO, an adapter's
  // buffer): its line time is added to the stall time of the last part of a drain, where no
  // count shows bytes leaving.
  static constexpr std::uint32_t HardwareBytes = 1024;

 private:
  bool Open();
  void Lost(int error);
  void ApplyLine();
  void ApplyModemControl(std::uint8_t previous);
  void PushOut();
  std::size_t Waiting();
  std::size_t WaitingAtMost() const { return fifo_.size() + kernelAtMost_; }
  void ForgetReceived() { rx_.clear(); rxAt_ = 0; }
  bool FillPending();
  bool ReadReceived();
  int OutputQueued();
  std::uint32_t LineMs(std::size_t bytes) const;
  bool Dlab() const { return (lcr_ & uart::Dlab) != 0; }
  void Touch();
  void SetFreshEmpty(std::uint32_t rate);

  Clock& clock_;
  std::string device_;
  int fd_ = -1;
  bool tried_ = false;
  std::string problem_;
  bool hasModemLines_ = true;
  long dropped_ = 0;
  std::string fifo_;          // written, not yet taken by the device
  bool unsent_ = false;       // written since the last drain that ended

  std::uint8_t dll_ = 6, dlm_ = 0, ier_ = 0, lcr_ = 0x07, mcr_ = 0, scratch_ = 0;
  std::uint8_t lastRx_ = 0, lastMsr_ = 0;
  // Received bytes read from the device but not yet from the data register; a read takes all
  // the device holds, as a UART's receive FIFO would.
  std::string rx_;
  std::size_t rxAt_ = 0;
  // What the kernel's queue can hold at most: its count when last asked, plus the bytes written
  // since. While that and the FIFO leave room, the holding register is known to be empty
  // without asking the device for every byte.
  std::size_t kernelAtMost_ = 0;
  // When the device was last found without received bytes: a poll that saw none, or a read
  // that took all there was.
  std::chrono::steady_clock::time_point emptyAt_;
  // How long such an answer holds: one byte's line time at the line's rate, within bounds.
  std::chrono::microseconds freshEmpty_{MaxFreshEmpty};
  // Status reads in a row with no other access or wait between them. A download reads the
  // status a time or two before it writes or waits; a longer run is a program that waits for
  // data by reading the status, and it must see a byte as soon as the device has it.
  int statusRun_ = 0;
  static constexpr int TrustedStatusRun = 4;
  static constexpr std::chrono::microseconds MinFreshEmpty{50}, MaxFreshEmpty{1000};
};

// The German reason for an errno from opening or using a serial device.
std::string SerialErrorText(int error);

// Runs `call` (a system call that may block without end, such as tcdrain on a device that does
// not send) for at most `ms` milliseconds of real time, or until `stop` returns true, asked
// between tries. `call` returns 0 or -1 with errno set. Returns 0 when the call succeeded, its
// errno when it failed, ETIMEDOUT or ECANCELED when the time ran out or `stop` ended it.
int BoundedDeviceCall(const std::function<int()>& call, std::uint32_t ms, const StopFn& stop = {});

}  // namespace zeph::platform
