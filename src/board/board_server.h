// A simulated board at the far end of a pseudo-terminal, for a board process that a real
// `zeph` talks to through its tty backend (ZEPH_COM2=/dev/pts/N).
//
// A pty has no modem control lines, so such a board never sees RTS or DTR: it starts in its
// loader and stays out of reset. Protocols 2 to 4 work (the loader is ready at once); after
// the start command it runs the program until the process ends. Protocol 1 needs the lines and
// therefore a real serial cable or the in-process board (ZEPH_COM2=sim).
#pragma once

#include "platform/clock.h"
#include "board/sim_board.h"

#include <functional>
#include <string>

namespace zeph::board {

class PtyBoardServer {
 public:
  PtyBoardServer() = default;
  ~PtyBoardServer();
  PtyBoardServer(const PtyBoardServer&) = delete;
  PtyBoardServer& operator=(const PtyBoardServer&) = delete;

  // Makes the pty pair; false with errno-based text in `error`.
  bool Open(std::string& error);
  // The device the program opens.
  const std::string& SlavePath() const { return slave_; }

  // Serves `board` until `stop` returns true (asked at least every 50 ms). `onReceived` is
  // called after each batch of bytes the board received.
  void Serve(SimBoard& board, platform::Clock& clock, const std::function<bool()>& stop,
             const std::function<void()>& onReceived = {});

  // How often `stop` is asked at least.
  static constexpr std::uint64_t StopCheckMs = 50;

 private:
  int master_ = -1;
  int holdSlave_ = -1;  // keeps the pty alive while the program closes and reopens its end
  std::string slave_;
};

}  // namespace zeph::board
