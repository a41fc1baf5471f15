#include "platform/serial/tty_uart.h"

#include "platform/serial/tty_line.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace zeph::platform {

namespace {
// Errors that mean "this device has no modem control lines", not "the device is gone".
bool NoModemLines(int error) { return error == ENOTTY || error == EINVAL || error == ENOTSUP; }
}  // namespace

std::string SerialErrorText(int error) {
  switch (error) {
    case ENOENT: case ENXIO: case ENODEV: return "Ger\x84t nicht gefunden";
    case EACCES: case EPERM: return "Zugriff verweigert";
    case EBUSY: return "Ger\x84t belegt";
    case ENOTTY: return "kein serielles Ger\x84t";
    case EIO: case 0: return "Verbindung verloren";
    default: return "Fehler " + std::to_string(error);
  }
}

TtyUartPort::~TtyUartPort() {
  if (fd_ >= 0) close(fd_);
}

bool TtyUartPort::Open() {
  pending_ = false;
  int fd = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    problem_ = device_ + ": " + SerialErrorText(errno);
    return false;
  }
  fd_ = fd;
  LineFormat f = LineFormatOf(lcr_, static_cast<std::uint16_t>(dlm_ << 8 | dll_));
  if (f.Rate == 0) f.Rate = 19200;
  if (int e = ApplyLineFormat(fd_, f); e != 0) {
    close(fd_);
    fd_ = -1;
    problem_ = device_ + ": " + SerialErrorText(e == EINVAL ? ENOTTY : e);
    return false;
  }
  problem_.clear();
  hasModemLines_ = true;
  int status = 0;
  if (ioctl(fd_, TIOCMGET, &status) != 0) hasModemLines_ = false;
  // Opening raises DTR and RTS on most drivers; put them back where the program has them.
  ApplyModemControl(static_cast<std::uint8_t>(~mcr_));
  if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
  return fd_ >= 0;
}

void TtyUartPort::Lost(int error) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  pending_ = false;
  problem_ = device_ + ": " + SerialErrorText(error);
}

void TtyUartPort::Touch() {
  if (fd_ < 0 && !tried_) {
    tried_ = true;
    Open();
  }
}

void TtyUartPort::Acquire() {
  tried_ = true;
  if (fd_ < 0) Open();
}

std::string TtyUartPort::Problem() {
  Touch();
  return fd_ < 0 ? problem_ : std::string{};
}

int TtyUartPort::OutputQueued() {
  int n = 0;
  if (fd_ < 0 || ioctl(fd_, TIOCOUTQ, &n) != 0) return 0;
  return n;
}

void TtyUartPort::Drain() {
  int queued = OutputQueued();
  if (queued <= 0) return;
  LineFormat f = LineFormatOf(lcr_, static_cast<std::uint16_t>(dlm_ << 8 | dll_));
  std::uint32_t rate = f.Rate == 0 ? 300 : f.Rate;
  std::uint64_t lineMs = static_cast<std::uint64_t>(queued) * 11 * 1000 / rate + 1;
  std::uint64_t deadline = clock_.NowMs() + DrainSlackMs + 2 * lineMs;
  while (queued > 0 && clock_.NowMs() < deadline) {
    clock_.SleepMs(1);
    queued = OutputQueued();
  }
}

void TtyUartPort::ApplyLine() {
  if (fd_ < 0) return;
  LineFormat f = LineFormatOf(lcr_, static_cast<std::uint16_t>(dlm_ << 8 | dll_));
  if (f.Rate == 0) return;  // divisor 0: no rate to set; keep the old one
  Drain();
  if (int e = ApplyLineFormat(fd_, f); e != 0 && !NoModemLines(e)) Lost(e);
}

void TtyUartPort::ApplyModemControl(std::uint8_t previous) {
  if (fd_ < 0) return;
  std::uint8_t changed = static_cast<std::uint8_t>((previous ^ mcr_) & (uart::Dtr | uart::Rts));
  if (changed == 0) return;
  Drain();
  // The board goes into reset: whatever it sent before belongs to the program that is being
  // stopped, and must not be taken for an answer of the loader (a UART would have held one
  // byte of it at most).
  if ((changed & uart::Rts) && (mcr_ & uart::Rts)) {
    tcflush(fd_, TCIFLUSH);
    pending_ = false;
  }
  if (!hasModemLines_) return;
  int on = 0, off = 0;
  ((mcr_ & uart::Dtr) ? on : off) |= TIOCM_DTR;
  ((mcr_ & uart::Rts) ? on : off) |= TIOCM_RTS;
  if ((on != 0 && ioctl(fd_, TIOCMBIS, &on) != 0) || (off != 0 && ioctl(fd_, TIOCMBIC, &off) != 0)) {
    int e = errno;
    if (NoModemLines(e)) hasModemLines_ = false;
    else Lost(e);
  }
}

bool TtyUartPort::FillPending() {
  if (pending_) return true;
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int r = poll(&p, 1, 0);
  if (r < 0) return false;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
    Lost(EIO);
    return false;
  }
  if ((p.revents & POLLIN) == 0) return false;
  std::uint8_t b;
  ssize_t n = read(fd_, &b, 1);
  if (n == 1) {
    pending_ = true;
    pendingByte_ = b;
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  Lost(n == 0 ? EIO : errno);
  return false;
}

void TtyUartPort::Out(std::uint8_t offset, std::uint8_t value) {
  Touch();
  switch (offset) {
    case uart::Data:
      if (Dlab()) {
        dll_ = value;
      } else if (fd_ >= 0) {
        ssize_t n = write(fd_, &value, 1);
        if (n != 1) {
          if (n < 0 && (errno == EAGAIN || errno == EINTR)) ++dropped_;
          else Lost(n < 0 ? errno : EIO);
        }
      }
      break;
    case uart::InterruptEnable:
      if (Dlab()) dlm_ = value;
      else ier_ = value;
      break;
    case uart::LineControl:
      lcr_ = value;
      if (!Dlab()) ApplyLine();
      break;
    case uart::ModemControl: {
      std::uint8_t previous = mcr_;
      mcr_ = value;
      ApplyModemControl(previous);
      break;
    }
    case uart::Scratch: scratch_ = value; break;
    default: break;
  }
}

std::uint8_t TtyUartPort::In(std::uint8_t offset) {
  Touch();
  if (fd_ < 0) return 0xFF;
  switch (offset) {
    case uart::Data:
      if (Dlab()) return dll_;
      if (FillPending()) {
        pending_ = false;
        lastRx_ = pendingByte_;
      }
      return fd_ < 0 ? 0xFF : lastRx_;
    case uart::InterruptEnable: return Dlab() ? dlm_ : ier_;
    case uart::InterruptId: return 0x01;
    case uart::LineControl: return lcr_;
    case uart::ModemControl: return mcr_;
    case uart::LineStatus: {
      bool ready = FillPending();
      if (fd_ < 0) return 0xFF;
      int queued = OutputQueued();
      std::uint8_t lsr = ready ? uart::DataReady : 0;
      if (queued < QueueSlack) lsr |= uart::ThrEmpty;
      if (queued == 0) lsr |= uart::TransmitterEmpty;
      return lsr;
    }
    case uart::ModemStatus: {
      if (!hasModemLines_) return 0x00;
      int s = 0;
      if (ioctl(fd_, TIOCMGET, &s) != 0) {
        int e = errno;
        if (NoModemLines(e)) {
          hasModemLines_ = false;
          return 0x00;
        }
        Lost(e);
        return 0xFF;
      }
      std::uint8_t msr = 0;
      if (s & TIOCM_CTS) msr |= 0x10;
      if (s & TIOCM_DSR) msr |= 0x20;
      if (s & TIOCM_RI) msr |= 0x40;
      if (s & TIOCM_CD) msr |= 0x80;
      std::uint8_t delta = static_cast<std::uint8_t>(msr ^ lastMsr_);
      if (delta & 0x10) msr |= 0x01;
      if (delta & 0x20) msr |= 0x02;
      if ((delta & 0x40) && (lastMsr_ & 0x40)) msr |= 0x04;  // trailing edge of ring
      if (delta & 0x80) msr |= 0x08;
      lastMsr_ = static_cast<std::uint8_t>(msr & 0xF0);
      return msr;
    }
    default: return scratch_;
  }
}

void TtyUartPort::WaitLineStatus(std::uint8_t mask, std::uint32_t ms) {
  Touch();
  if (fd_ < 0 || ms == 0) return;
  if (mask & uart::DataReady) {
    if (pending_) return;
    pollfd p{fd_, POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min<std::uint32_t>(ms, 1000)));
    return;
  }
  // There is no event for "the output queue has room"; at the rates in use a byte leaves
  // within about a millisecond.
  clock_.SleepMs(1);
}

}  // namespace zeph::platform
