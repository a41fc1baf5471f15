// The simulated board served on a pseudo-terminal, so that any program that opens a serial
// device (a second zeph among them) can talk to it.
//
// A pty has no modem control lines: the PC side cannot raise RTS. What it can do is flush the
// input queue of its end (tcflush(TCIFLUSH)), and the master end learns of that in packet mode.
// So a flush is the board's reset: zeph's tty port flushes whenever it raises RTS and when it
// opens the device, so Reset, every download protocol and opening the port all reset the
// board. DTR does not exist either, so download protocol 1 (which is framed by DTR) cannot
// reach the board over a pty.
#pragma once

#include "platform/clock.h"
#include "board/board_engine.h"
#include "board/sim_board.h"

#include <cstdint>
#include <deque>
#include <string>

namespace zeph::tools {

class PtyBoard {
 public:
  PtyBoard(platform::Clock& clock, board::SimBoardSettings settings,
           board::S51Options engine, board::I8048Options engine8048 = {});
  ~PtyBoard();
  PtyBoard(const PtyBoard&) = delete;
  PtyBoard& operator=(const PtyBoard&) = delete;

  // Opens the pty; false with a reason in Problem().
  bool Open();
  const std::string& Path() const { return path_; }
  const std::string& Problem() const { return problem_; }
  // The pty's master end, for a caller that waits on it together with other input.
  int Fd() const { return master_; }

  // Serves the line for at most `waitMs`: bytes from the PC to the board, resets, the board's
  // answers back; the wait ends early when `alsoWaitFor` (a descriptor, -1 for none) becomes
  // readable. Returns false when the pty has failed.
  bool Serve(int waitMs, int alsoWaitFor = -1);

  board::SimBoard& Board() { return board_; }
  board::BoardProgramEngine& Engine() { return engine_; }
  int Resets() const { return resets_; }

 private:
  void Reset();
  void Flush();

  board::SimBoard board_;
  board::BoardProgramEngine engine_;
  int master_ = -1;
  int slave_ = -1;  // held open so the line stays up while no client has it
  std::string path_;
  std::string problem_;
  std::deque<std::uint8_t> toPc_;
  int resets_ = 0;
};

// The board's state for its own terminal: the panel lines with the board's mode after the
// ports (and the engine's message, if any, last), UTF-8.
std::vector<std::string> BoardStatusLines(board::SimBoard& board,
                                          const board::ProgramEngine& engine);

}  // namespace zeph::tools
