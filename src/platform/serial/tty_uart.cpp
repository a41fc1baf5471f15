#include "platform/serial/tty_uart.h"

#include "platform/serial/tty_line.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace zeph::platform {

namespace {
// Errors that mean "this device has no modem control lines", not "the device is gone".
bool NoModemLines(int error) { return error == ENOTTY || error == EINVAL || error == ENOTSUP; }

// The signal that wakes a blocked device call. Its handler does nothing and is installed
// without SA_RESTART, so the call returns EINTR; it stays installed, so a late one is harmless.
void OnWake(int) {}
int WakeSignal() {
  static const int signal = [] {
    int sig = SIGRTMAX - 2;
    struct sigaction sa {};
    sa.sa_handler = OnWake;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(sig, &sa, nullptr);
    return sig;
  }();
  return signal;
}

// How often the wake signal comes while a bounded call runs.
constexpr long WakePeriodMs = 20;
}  // namespace

// tcdrain has no time-out, and on a device that does not send it blocks for ever. The choices:
// - polling TIOCOUTQ alone never blocks, but it counts only the kernel's queue; the bytes in a
//   UART's FIFO and in a USB adapter's buffer are known only to the driver, whose wait is what
//   tcdrain runs;
// - tcdrain in a helper thread with a timed wait for it cannot be taken back: the thread stays
//   blocked in the driver, holding the device, for as long as the device is stuck;
// - tcdrain in this thread, woken by a timer signal, returns EINTR (the drivers' waits are
//   interruptible) and can be asked again until the deadline.
// The last is used. The timer is aimed at this thread (other threads, such as a program
// engine's, must not take the signal) and repeats, so that a signal that comes just before the
// call enters the driver is followed by another; after the timer is deleted, a signal still
// pending is taken off with the signal blocked, so that no later system call of this thread
// sees a stray EINTR.
int BoundedDeviceCall(const std::function<int()>& call, std::uint32_t ms, const StopFn& stop) {
  const int sig = WakeSignal();
  sigevent ev {};
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev.sigev_signo = sig;
  ev.sigev_notify_thread_id = gettid();
  timer_t timer;
  // Without a timer the call could not be bounded: it is not made.
  if (timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0) return errno;
  itimerspec period {};
  period.it_interval.tv_nsec = WakePeriodMs * 1000000L;
  period.it_value = period.it_interval;
  timer_settime(timer, 0, &period, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int result = 0;
  for (;;) {
    if (call() == 0) break;
    result = errno;
    if (result != EINTR) break;
    if (stop && stop()) {
      result = ECANCELED;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      result = ETIMEDOUT;
      break;
    }
    result = 0;
  }
  timer_delete(timer);
  sigset_t set, previous;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, &previous);
  timespec now {};
  while (sigtimedwait(&set, nullptr, &now) == sig) {
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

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
  PushOut();
  if (fd_ >= 0) close(fd_);
}

bool TtyUartPort::Open() {
  ForgetReceived();
  kernelAtMost_ = 0;
  emptyAt_ = {};
  int fd = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    problem_ = device_ + ": " + SerialErrorText(error);
    if (OpenAdvice) problem_ += OpenAdvice(error);
    return false;
  }
  fd_ = fd;
  LineFormat f = LineFormatOf(lcr_, static_cast<std::uint16_t>(dlm_ << 8 | dll_));
  if (f.Rate == 0) f.Rate = 19200;
  SetFreshEmpty(f.Rate);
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
  ForgetReceived();
  kernelAtMost_ = 0;
  // Bytes still in the FIFO go with the device; the port reads absent from now on, which is
  // how the caller learns that they were not sent.
  fifo_.clear();
  unsent_ = false;
  problem_ = device_ + ": " + SerialErrorText(error);
}

void TtyUartPort::SetFreshEmpty(std::uint32_t rate) {
  // Eleven bits at most to a byte: start, eight data bits, parity, stop.
  std::chrono::microseconds byte{11'000'000 / std::max<std::uint32_t>(rate, 1)};
  freshEmpty_ = std::clamp(byte, MinFreshEmpty, MaxFreshEmpty);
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

void TtyUartPort::PushOut() {
  while (fd_ >= 0 && !fifo_.empty()) {
    ssize_t n = write(fd_, fifo_.data(), fifo_.size());
    if (n > 0) {
      fifo_.erase(0, static_cast<std::size_t>(n));
      kernelAtMost_ += static_cast<std::size_t>(n);
      continue;
    }
    // The device's queue is full: the bytes wait here until it takes them.
    if (n == 0 || errno == EAGAIN || errno == EINTR) return;
    Lost(errno);
  }
}

std::size_t TtyUartPort::Waiting() {
  kernelAtMost_ = static_cast<std::size_t>(std::max(OutputQueued(), 0));
  return WaitingAtMost();
}

std::uint32_t TtyUartPort::LineMs(std::size_t bytes) const {
  LineFormat f = LineFormatOf(lcr_, static_cast<std::uint16_t>(dlm_ << 8 | dll_));
  std::uint64_t rate = f.Rate == 0 ? 300 : f.Rate;
  // A start bit, the data bits, a parity bit at most and the stop bits.
  std::uint64_t ms = bytes * 12 * 1000 / rate + 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, 0xFFFFFFFFu));
}

DrainResult TtyUartPort::Drain(std::uint32_t stallMs, const StopFn& stop) {
  if (fd_ < 0 || !unsent_) return DrainResult::Drained;
  PushOut();
  if (fd_ < 0) return DrainResult::Drained;
  // The FIFO and the kernel's queue: their count shows each byte leaving, so the stall is
  // counted from the last one that left.
  std::size_t waiting = Waiting();
  std::uint64_t moved = clock_.NowMs();
  while (waiting > 0) {
    if (stop && stop()) return DrainResult::Stopped;
    if (clock_.NowMs() - moved >= stallMs) return DrainResult::Stalled;
    clock_.SleepMs(1);
    PushOut();
    if (fd_ < 0) return DrainResult::Drained;  // gone: the port reads absent now
    std::size_t now = Waiting();
    if (now < waiting) moved = clock_.NowMs();
    waiting = now;
  }
  // Then the hardware behind the queue, which only the driver's own wait sees.
  int r = BoundedDeviceCall([this] { return tcdrain(fd_); }, stallMs + LineMs(HardwareBytes), stop);
  if (r == ETIMEDOUT) return DrainResult::Stalled;
  if (r == ECANCELED) return DrainResult::Stopped;
  // Done, or a device without a wait of its own (a pty): nothing more can hold a byte.
  unsent_ = false;
  kernelAtMost_ = 0;
  return DrainResult::Drained;
}

void TtyUartPort::ApplyLine() {
  if (fd_ < 0) return;
  LineFormat f = LineFormatOf(lcr_, static_cast<std::uint16_t>(dlm_ << 8 | dll_));
  if (f.Rate == 0) return;  // divisor 0: no rate to set; keep the old one
  SetFreshEmpty(f.Rate);
  if (int e = ApplyLineFormat(fd_, f); e != 0 && !NoModemLines(e)) Lost(e);
}

void TtyUartPort::ApplyModemControl(std::uint8_t previous) {
  if (fd_ < 0) return;
  std::uint8_t changed = static_cast<std::uint8_t>((previous ^ mcr_) & (uart::Dtr | uart::Rts));
  if (changed == 0) return;
  // The board goes into reset: whatever it sent before belongs to the program that is being
  // stopped, and must not be taken for an answer of the loader (a UART would have held one
  // byte of it at most).
  if ((changed & uart::Rts) && (mcr_ & uart::Rts)) {
    tcflush(fd_, TCIFLUSH);
    ForgetReceived();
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
  if (rxAt_ < rx_.size()) return true;
  if (fd_ < 0) return false;
  ForgetReceived();
  // A device found empty a moment ago is taken as empty still: the answer is younger than a
  // byte's line time, so a byte it misses is one that was still on the line, and a UART would
  // not show it yet either. The status reads around the writes of a download come that close
  // together; a wait for data, and a status read that follows others only, ask the device.
  auto now = std::chrono::steady_clock::now();
  if (statusRun_ <= TrustedStatusRun && now - emptyAt_ < freshEmpty_) return false;
  // An empty read of a tty waits for the driver's pending input work, which costs more than
  // asking first.
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, 0) < 0) return false;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
    Lost(EIO);
    return false;
  }
  if ((p.revents & POLLIN) == 0) {
    emptyAt_ = now;
    return false;
  }
  return ReadReceived();
}

bool TtyUartPort::ReadReceived() {
  // All that is there in one call, as a UART's receive FIFO holds it.
  char buffer[256];
  ssize_t n = read(fd_, buffer, sizeof buffer);
  if (n > 0) {
    rx_.assign(buffer, static_cast<std::size_t>(n));
    // Less than the buffer holds is all there was: the device is empty as of now.
    if (static_cast<std::size_t>(n) < sizeof buffer) emptyAt_ = std::chrono::steady_clock::now();
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  Lost(n == 0 ? EIO : errno);
  return false;
}

void TtyUartPort::Out(std::uint8_t offset, std::uint8_t value) {
  Touch();
  statusRun_ = 0;
  // What was written before goes first; a byte written now waits for the next Flush or wait.
  if (offset != uart::Data || Dlab()) PushOut();
  switch (offset) {
    case uart::Data:
      if (Dlab()) {
        dll_ = value;
      } else if (fd_ >= 0) {
        if (fifo_.size() >= static_cast<std::size_t>(QueueSlack)) PushOut();
        if (fd_ < 0) break;
        if (fifo_.size() >= static_cast<std::size_t>(QueueSlack)) {
          ++dropped_;
        } else {
          fifo_.push_back(static_cast<char>(value));
          unsent_ = true;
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
  statusRun_ = offset == uart::LineStatus ? std::min(statusRun_ + 1, TrustedStatusRun + 1) : 0;
  if (offset != uart::LineStatus) PushOut();
  if (fd_ < 0) return 0xFF;
  switch (offset) {
    case uart::Data:
      if (Dlab()) return dll_;
      if (FillPending()) lastRx_ = static_cast<std::uint8_t>(rx_[rxAt_++]);
      return fd_ < 0 ? 0xFF : lastRx_;
    case uart::InterruptEnable: return Dlab() ? dlm_ : ier_;
    case uart::InterruptId: return 0x01;
    case uart::LineControl: return lcr_;
    case uart::ModemControl: return mcr_;
    case uart::LineStatus: {
      bool ready = FillPending();
      if (fd_ < 0) return 0xFF;
      // The device is asked only when the bound leaves the answer open: after a byte or a few
      // the holding register is empty for certain. Bytes held for a Flush count as waiting.
      std::size_t waiting = WaitingAtMost();
      if (waiting >= static_cast<std::size_t>(QueueSlack)) {
        PushOut();
        if (fd_ < 0) return 0xFF;
        waiting = Waiting();
      }
      std::uint8_t lsr = ready ? uart::DataReady : 0;
      if (waiting < static_cast<std::size_t>(QueueSlack)) lsr |= uart::ThrEmpty;
      if (waiting == 0) lsr |= uart::TransmitterEmpty;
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

void TtyUartPort::Flush() {
  Touch();
  statusRun_ = 0;
  PushOut();
}

void TtyUartPort::WaitLineStatus(std::uint8_t mask, std::uint32_t ms) {
  Touch();
  statusRun_ = 0;
  PushOut();
  if (fd_ < 0 || ms == 0) return;
  if (mask & uart::DataReady) {
    if (rxAt_ < rx_.size()) return;
    pollfd p{fd_, POLLIN, 0};
    // What came is read at once: the status read that follows finds it without a call.
    if (poll(&p, 1, static_cast<int>(std::min<std::uint32_t>(ms, 1000))) <= 0) return;
    emptyAt_ = {};
    if (p.revents & POLLIN) ReadReceived();
    else FillPending();  // a hang-up or an error: found and told as in a status read
    return;
  }
  // There is no event for "the kernel's queue has room"; at the rates in use a byte leaves
  // within about a millisecond. The count is asked afresh, so that the next status read shows
  // the queue as it is.
  PushOut();
  clock_.SleepMs(1);
  if (fd_ >= 0) Waiting();
}

}  // namespace zeph::platform
