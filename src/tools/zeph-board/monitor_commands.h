// zeph-board's line mode (--monitor): one command per line on standard input, one line of
// answer for each. Scripts and tests drive the board with it; the board goes on serving its
// pty meanwhile, so a zeph can download to it and reset it.
//
// Commands (addresses and values in hexadecimal, counts and lengths in decimal):
//   load FILE [ADDR]   an Intel HEX file, or any other file as code at ADDR (default 0)
//   run [ADDR]         start at ADDR (default: where the last load began), or go on when
//                      the program is stopped
//   stop               stop the running program
//   step [N]           N instructions (default 1)
//   next               one instruction; a call runs until it has returned
//   break ADDR, clear ADDR, breaks
//   regs
//   mem code|iram|xram|sfr ADDR [LEN]   LEN bytes (default 16, at most 256)
//   dis [ADDR] [N]     N instructions from ADDR (default: 8 from the PC)
//   pins PORT HEX      the outside level of a port's pins (or of a line: T0, T1, INT)
//   ports              latch and pin levels of every port
//   wait [MS]          until the program stops (at most MS milliseconds, default 5000):
//                      a script's way to let the board run into its breakpoint
//   cycles, reset, quit, help
// Answers: "ok ..." or the data asked for; "stop ADDR TEXT" after stop, step and next;
// "error ..." for a bad command or value, which changes nothing. A breakpoint reached while
// the program runs is told by a line "break ADDR" of its own.
#pragma once

#include "board/board_engine.h"
#include "board/sim_board.h"
#include "tools/zeph-board/pty_board.h"

#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace zeph::tools {

class MonitorCommands {
 public:
  MonitorCommands(board::SimBoard& board, board::BoardProgramEngine& engine);
  ~MonitorCommands();
  MonitorCommands(const MonitorCommands&) = delete;
  MonitorCommands& operator=(const MonitorCommands&) = delete;

  // Runs one command line; returns its answer (one line, no newline). An empty line gets an
  // empty answer, which is not to be printed.
  std::string Execute(const std::string& line);
  // The "break ADDR" lines of breakpoints reached since the last call, oldest first.
  std::vector<std::string> TakeEvents();
  bool QuitRequested() const { return quit_; }
  // A wait is under way: further commands wait for it. PollWait gives its answer once the
  // program has stopped or the time is up, else an empty string.
  bool Waiting() const { return waiting_; }
  std::string PollWait();

 private:
  std::string Load(const std::vector<std::string>& words);
  std::string Run(const std::vector<std::string>& words);
  std::string StopLine();
  std::string Memory(const std::vector<std::string>& words);
  std::string Disassembly(const std::vector<std::string>& words);
  std::string Pins(const std::vector<std::string>& words);
  std::string PortsLine();
  std::string RegistersLine();

  board::SimBoard& board_;
  board::BoardProgramEngine& engine_;
  board::EngineDebugger& debugger_;
  std::uint16_t loadedAt_ = 0;
  bool quit_ = false;
  bool waiting_ = false;
  std::chrono::steady_clock::time_point waitUntil_;
  std::mutex eventsMutex_;
  std::deque<std::string> events_;  // guarded by eventsMutex_
};

// Reads an Intel HEX text into (address, byte) pairs; false with a reason in `error` when a
// line is not a valid record.
bool ParseIntelHex(const std::string& text,
                   std::vector<std::pair<std::uint32_t, std::uint8_t>>& bytes, std::string& error);

// The line mode of zeph-board: commands from `in`, answers to `out`, while the board serves its
// pty; until quit, the end of the input or a signal. Returns the exit status.
int ServeMonitor(PtyBoard& board, int in, std::FILE* out,
                 const volatile std::sig_atomic_t& stopRequested);

}  // namespace zeph::tools
