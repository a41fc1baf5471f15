#include "link/serial_port.h"

namespace zeph {

namespace u = platform::uart;

std::string ByteToHex(std::uint8_t b) {
  static constexpr char digits[] = "0123456789ABCDEF";
  return std::string{digits[b >> 4], digits[b & 15]};
}

void SerialPort::Pause(std::uint32_t ms) {
  if (pause_) pause_(ms);
  else clock_.SleepMs(ms);
}

std::uint8_t SerialPort::LineStatus() {
  std::uint8_t lsr = In(u::LineStatus);
  if (lsr != 0xFF) seen_ = true;
  return lsr;
}

void SerialPort::Acquire() {
  bus_.Acquire(settings_.PortBase);
  fault_ = LineFault::None;
  stopped_ = false;
  seen_ = false;
}

std::uint32_t SerialPort::StallLimitMs() const {
  std::int32_t baud = settings_.Baud;
  // Eleven bits to a byte: start, eight data bits, two stop bits.
  std::uint32_t byteMs = baud > 0 ? static_cast<std::uint32_t>(11000 / baud) + 1 : 0;
  return Timeouts.StallMs + byteMs;
}

bool SerialPort::StopNow() {
  if (stopped_) return true;
  if (!StopRequested) return false;
  std::uint64_t now = clock_.NowMs();
  if (stopAskedAt_ != 0 && now - stopAskedAt_ < StopCheckMs) return false;
  stopAskedAt_ = now == 0 ? 1 : now;
  stopped_ = StopRequested();
  return stopped_;
}

bool SerialPort::DataWaiting() { return (LineStatus() & u::DataReady) != 0; }

void SerialPort::DiscardInput() {
  for (int i = 0; i < 64 && DataWaiting(); ++i) (void)In(u::Data);
}

void SerialPort::WaitForData(std::uint32_t ms) {
  std::uint64_t before = clock_.NowMs();
  bus_.WaitLineStatus(settings_.PortBase, u::DataReady, ms);
  // A backend that cannot wait must not make its caller spin.
  if (clock_.NowMs() == before && !DataWaiting()) clock_.SleepMs(1);
}

bool SerialPort::WaitStatus(std::uint8_t mask, std::uint32_t ms, std::uint8_t* lsr,
                            bool stoppable) {
  std::uint64_t deadline = clock_.NowMs() + ms;
  std::uint64_t waitedAt = ~std::uint64_t{0};
  for (bool first = true;; first = false) {
    std::uint64_t now = clock_.NowMs();
    // Status reads happen only before the deadline: a byte that comes just as it runs out
    // stays in the UART for the next read, and the call reports the time-out.
    if (!first && now >= deadline) return false;
    std::uint8_t status = LineStatus();
    if (lsr) *lsr = status;
    if ((status & mask) != 0) return true;
    if (now >= deadline) return false;
    if (stoppable && StopNow()) return false;
    if (now == waitedAt) {
      // The backend came back at once without news: do not spin.
      clock_.SleepMs(1);
      continue;
    }
    waitedAt = now;
    bus_.WaitLineStatus(settings_.PortBase, mask, static_cast<std::uint32_t>(deadline - now));
  }
}

void SerialPort::InitPort() {
  Acquire();
  std::int32_t baud = settings_.Baud;
  if (baud <= 0 || baud > static_cast<std::int32_t>(u::BaseRate)) return;
  std::uint32_t divisor = u::BaseRate / static_cast<std::uint32_t>(baud);
  // The lines go off and the rate may change: what was sent before goes out at the old rate.
  Drain();
  Out(u::ModemControl, 0);
  Out(u::LineControl, u::Dlab);
  Out(u::Data, static_cast<std::uint8_t>(divisor & 0xFF));
  // Rates below 452 need the high byte; writing it keeps 300 bits per second at 300.
  Out(u::InterruptEnable, static_cast<std::uint8_t>(divisor >> 8));
  Out(u::LineControl, 0x07);
  Out(u::InterruptEnable, 0);
  (void)In(u::Data);
}

bool SerialPort::SendBytes(const std::uint8_t* bytes, std::size_t count) {
  bool written = false;  // to a port that reads present
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t lsr = 0;
    if (!WaitStatus(u::ThrEmpty, StallLimitMs(), &lsr, true)) {
      if (written) bus_.Flush(settings_.PortBase);  // what was written goes out all the same
      fault_ = stopped_ ? LineFault::Stopped : LineFault::Stalled;
      return false;
    }
    // A port that answered before and reads absent now has failed (a write error, the device
    // gone); one that was absent from the start takes bytes into nothing, as a missing UART.
    bool wasSeen = seen_;
    Out(u::Data, bytes[i]);
    if (lsr == 0xFF) {
      if (!wasSeen) continue;
      fault_ = LineFault::WriteError;
      return false;
    }
    written = true;
  }
  if (!written) return true;
  bus_.Flush(settings_.PortBase);
  if (LineStatus() == 0xFF) {
    fault_ = LineFault::WriteError;
    return false;
  }
  return true;
}

bool SerialPort::Drain() {
  if (fault_ != LineFault::None) return false;  // the line failed: waiting again helps nothing
  std::uint32_t limit = StallLimitMs();
  platform::StopFn stop = [this] { return StopNow(); };
  platform::DrainResult r = bus_.Drain(settings_.PortBase, limit, stop);
  if (r == platform::DrainResult::Drained) {
    // What the registers show: the transmitter empty, shift register included.
    std::uint8_t lsr = 0;
    if (WaitStatus(u::TransmitterEmpty, limit, &lsr, true)) return true;
    r = stopped_ ? platform::DrainResult::Stopped : platform::DrainResult::Stalled;
  }
  fault_ = r == platform::DrainResult::Stopped ? LineFault::Stopped : LineFault::Stalled;
  return false;
}

void SerialPort::ReceiveByte(std::uint8_t& b) {
  if (WaitStatus(u::DataReady, Timeouts.ReceiveMs)) {
    b = In(u::Data);
    return;
  }
  state_.ErrorCode = ErrNoAnswer;
  Pause(10);
  b = 0;
}

std::uint8_t SerialPort::ReceiveByteQuiet() {
  if (WaitStatus(u::DataReady, Timeouts.ReceiveQuietMs)) return In(u::Data);
  Pause(10);
  return 0;
}

void SerialPort::SendZeroBurst() {
  for (int i = 0; i < 10; ++i) {
    // A line that does not send is not waited for ten times over.
    if (!SendByte(0x00)) return;
    Pause(2);
  }
  (void)In(u::Data);
}

void SerialPort::SetControlLines(std::uint8_t v) {
  Drain();
  Out(u::ModemControl, static_cast<std::uint8_t>(v & (control::Dtr | control::Rts)));
}

void SerialPort::PulseReset() {
  Acquire();
  SetControlLines(control::Rts);
  Pause(100);
  SetControlLines(control::Off);
}

bool SerialPort::IsPortPresent() {
  Acquire();
  return In(u::ModemStatus) != 0xFF;
}

void SerialPort::SelectComPort(int n) {
  std::uint16_t base = PortBaseOf(n);
  if (base == 0) return;
  settings_.ComPort = static_cast<std::int16_t>(n);
  settings_.PortBase = base;
}

std::string SerialPort::AbsentMessage() const {
  return "Schnittstelle COM" + std::to_string(settings_.ComPort) + " nicht vorhanden.";
}

}  // namespace zeph
