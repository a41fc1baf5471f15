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
  std::uint8_t in[4096], out[4096];
  std::uint64_t askedAt = clock.NowMs();
  for (;;) {
    std::uint64_t now = clock.NowMs();
    // Asked once StopCheckMs have gone by, not on every wake-up: while bytes come, a wake-up
    // costs one poll, one read and one write.
    if (now - askedAt >= StopCheckMs) {
      if (stop()) return;
      askedAt = now;
    }
    int wait = static_cast<int>(StopCheckMs - (now - askedAt));
    if (auto next = board.NextOutputTime())
      wait = static_cast<int>(std::min<std::uint64_t>(*next > now ? *next - now : 0, wait));
    if (board.Spontaneous()) wait = std::min(wait, 1);
    pollfd p{master_, POLLIN, 0};
    int r = poll(&p, 1, wait);
    if (r > 0 && (p.revents & POLLIN)) {
      // Everything that has come, then every answer that is due, each in one call.
      ssize_t n = read(master_, in, sizeof in);
      if (n > 0) {
        for (ssize_t i = 0; i < n; ++i) board.ReceiveFromPc(in[i]);
        if (onReceived) onReceived();
      }
    }
    std::size_t k = 0;
    std::uint8_t b;
    while (k < sizeof out && board.TransmitToPc(b)) out[k++] = b;
    // The program's end is full or gone: what does not fit is lost, as on a line.
    if (k > 0) (void)!write(master_, out, k);
  }
}

}  // namespace zeph::board
