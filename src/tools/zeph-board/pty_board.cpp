#include "tools/zeph-board/pty_board.h"

#include "board/board_panel.h"
#include "platform/serial/uart.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace zeph::tools {

using namespace zeph::platform;
using namespace zeph::board;

namespace {
constexpr std::size_t ToPcLimit = 65536;  // answers nobody reads are dropped beyond this
}

PtyBoard::PtyBoard(Clock& clock, SimBoardSettings settings, S51Options engine,
                   I8048Options engine8048)
    : board_(clock, settings), engine_(std::move(engine), std::move(engine8048)) {
  board_.AttachEngine(&engine_);
  engine_.SetShows8048(settings.Is8048);
}

PtyBoard::~PtyBoard() {
  engine_.Stop();
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

bool PtyBoard::Open() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    problem_ = std::string("pty: ") + std::strerror(errno);
    return false;
  }
  const char* name = ::ptsname(master_);
  if (!name) {
    problem_ = std::string("pty: ") + std::strerror(errno);
    return false;
  }
  path_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    problem_ = path_ + ": " + std::strerror(errno);
    return false;
  }
  termios t{};
  if (::tcgetattr(slave_, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
  }
  int on = 1;
  if (::ioctl(master_, TIOCPKT, &on) != 0) {
    problem_ = std::string("pty: ") + std::strerror(errno);
    return false;
  }
  int flags = ::fcntl(master_, F_GETFL);
  ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  return true;
}

void PtyBoard::Reset() {
  ++resets_;
  toPc_.clear();
  // RTS on holds the board in reset, off releases it into the loader.
  board_.SetLines(uart::Rts);
  board_.SetLines(0);
}

void PtyBoard::Flush() {
  std::uint8_t b;
  while (board_.TransmitToPc(b)) {
    if (toPc_.size() < ToPcLimit) toPc_.push_back(b);
  }
  while (!toPc_.empty()) {
    std::uint8_t chunk[512];
    std::size_t n = 0;
    for (; n < sizeof chunk && n < toPc_.size(); ++n) chunk[n] = toPc_[n];
    ssize_t w = ::write(master_, chunk, n);
    if (w <= 0) break;  // the line is full: the rest waits
    toPc_.erase(toPc_.begin(), toPc_.begin() + w);
  }
}

bool PtyBoard::Serve(int waitMs, int alsoWaitFor) {
  if (master_ < 0) return false;
  Flush();
  // A running program may send at any moment: its engine's descriptor wakes the wait, or,
  // where it has none, look again soon.
  const int programOutput = board_.Spontaneous() ? engine_.OutputReadyFd() : -1;
  pollfd fds[3] = {{master_, POLLIN, 0}, {alsoWaitFor, POLLIN, 0}, {programOutput, POLLIN, 0}};
  const pollfd& p = fds[0];
  const bool soon = (board_.Spontaneous() && programOutput < 0) || !toPc_.empty();
  int wait = soon ? std::min(waitMs, 1) : waitMs;
  int r = ::poll(fds, 3, wait);
  if (r < 0) return errno == EINTR;
  if (r > 0 && (p.revents & POLLIN)) {
    std::uint8_t buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
      problem_ = path_ + ": " + std::strerror(errno);
      return false;
    }
    if (n > 0) {
      if (buf[0] == TIOCPKT_DATA) {
        for (ssize_t i = 1; i < n; ++i) board_.ReceiveFromPc(buf[i]);
      } else if (buf[0] & TIOCPKT_FLUSHREAD) {
        Reset();
      }
    }
  }
  Flush();
  return true;
}

std::vector<std::string> BoardStatusLines(SimBoard& board, const ProgramEngine& engine) {
  std::vector<std::string> lines = BoardPanelLines(engine);
  std::string state;
  switch (board.CurrentMode()) {
    case SimBoard::Mode::Reset: state = "Reset"; break;
    case SimBoard::Mode::Loader: state = "Lader wartet"; break;
    case SimBoard::Mode::Protocol1Load: state = "Lader (Protokoll 1)"; break;
    case SimBoard::Mode::Running: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "Start bei $%04X", board.StartAddress());
      state = buf;
      break;
    }
  }
  // Behind the port lines: the board's state line, the bit numbers' line and the ports.
  lines.insert(lines.begin() + 2 + static_cast<std::ptrdiff_t>(engine.Ports().size()), state);
  return lines;
}

}  // namespace zeph::tools
