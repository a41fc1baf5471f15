// A board process for end-to-end tests: a simulated board behind a pty. Writes the pty's path
// to PATHFILE once it is ready, appends every byte the board receives to LOGFILE (two hex
// digits a line), and ends on SIGTERM or SIGINT.
//
//   link_test_board PATHFILE LOGFILE
#include "platform/clock.h"
#include "board/board_server.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void OnSignal(int) { stopRequested = 1; }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PATHFILE LOGFILE\n", argv[0]);
    return 2;
  }
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  zeph::board::PtyBoardServer server;
  std::string error;
  if (!server.Open(error)) {
    std::fprintf(stderr, "pty: %s\n", error.c_str());
    return 1;
  }
  zeph::platform::RealClock clock;
  zeph::board::SimBoard board(clock);
  std::ofstream log(argv[2], std::ios::binary | std::ios::trunc);
  std::string tmp = std::string(argv[1]) + ".tmp";
  {
    std::ofstream(tmp) << server.SlavePath() << "\n";
  }
  std::rename(tmp.c_str(), argv[1]);
  std::size_t logged = 0;
  auto flush = [&] {
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto& events = board.Events();
    for (; logged < events.size(); ++logged) {
      const auto& e = events[logged];
      if (e.kind != zeph::board::SimEvent::Kind::FromPc) continue;
      log << hex[e.value >> 4] << hex[e.value & 15] << '\n';
    }
    log.flush();
  };
  server.Serve(board, clock, [] { return stopRequested != 0; }, flush);
  flush();
  return 0;
}
