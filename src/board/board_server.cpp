#include "board/board_server.h"

#include "platform/serial/tty_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

namespace zeph::board {

PtyBoardServer::~PtyBoardServer() {
  if (holdSlave_ >= 0) close(holdSlave_);
  if (master_ >= 0) close(master_);
}

bool PtyBoardServer::Open(std::string& error) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    error = std::strerror(errno);
    return false;
  }
  const char* name = ptsname(master_);
  if (name == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  slave_ = name;
  holdSlave_ = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (holdSlave_ < 0) {
    error = slave_ + ": " + std::strerror(errno);
    return false;
  }
  // Raw from the start, so that nothing is echoed or translated before the program sets it up.
  platform::ApplyLineFormat(holdSlave_, platform::LineFormat{});
  return true;
}

void PtyBoardServer::Serve(SimBoard& board, platform::Clock& clock, const std::function<bool()>& stop,
                           const std::function<void()>& onReceived) {
  std::uint8_t buffer[512];
  while (!stop()) {
    int wait = 50;
    std::uint64_t now = clock.NowMs();
    if (auto next = board.NextOutputTime())
      wait = static_cast<int>(std::min<std::uint64_t>(*next > now ? *next - now : 0, 50));
    if (board.Spontaneous()) wait = std::min(wait, 1);
    pollfd p{master_, POLLIN, 0};
    int r = poll(&p, 1, wait);
    if (r > 0 && (p.revents & POLLIN)) {
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) {
        for (ssize_t i = 0; i < n; ++i) board.ReceiveFromPc(buffer[i]);
        if (onReceived) onReceived();
      }
    }
    std::uint8_t b;
    while (board.TransmitToPc(b)) {
      if (write(master_, &b, 1) != 1) break;  // the program's end is full or gone: lost
    }
  }
}

}  // namespace zeph::board
