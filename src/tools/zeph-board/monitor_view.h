// zeph-board's full-screen view, the board monitor: the pty's path, the ports as lamps with
// their input switches, the registers, the internal RAM and the SFRs, the code around the PC
// with a cursor line, the breakpoints, the machine cycles and the simulated time, and the last
// bytes on the serial line both ways, with a help line at the bottom. Keys run, stop and step
// the program, set breakpoints, reset the board and toggle input pins; a click on a lamp
// toggles that pin.
//
// The layout is a pure function of a MonitorState (what one refresh gathered from the board),
// so that it can be checked cell by cell without a terminal. The terminal gets only the runs of
// cells that changed since the frame before.
#pragma once

#include "board/program_engine.h"
#include "board/sim_board.h"
#include "platform/keyboard.h"
#include "platform/terminal/input_decoder.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zeph::board {
class EngineDebugger;
}

namespace zeph::tools {

class PtyBoard;

// How a cell looks.
namespace look {
inline constexpr std::uint8_t Plain = 0, Bold = 1, Reverse = 2;
}

struct ViewCell {
  char32_t Ch = U' ';
  std::uint8_t Look = look::Plain;
  bool operator==(const ViewCell&) const = default;
};

class ViewFrame {
 public:
  ViewFrame() = default;
  ViewFrame(int rows, int cols);
  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  const ViewCell& At(int row, int col) const;
  // Writes UTF-8 text from (row, col), cut at `width` columns (-1: the frame's edge). Returns
  // the column after the text.
  int Put(int row, int col, std::string_view utf8, std::uint8_t lookOf = look::Plain,
          int width = -1);
  void SetLook(int row, int col, int width, std::uint8_t lookOf);
  // The row as UTF-8 without its trailing blanks.
  std::string RowText(int row) const;
  bool operator==(const ViewFrame&) const = default;

 private:
  int rows_ = 0, cols_ = 0;
  std::vector<ViewCell> cells_;
};

struct MonitorRegister {
  std::string Name;
  unsigned Value = 0;
  int Bits = 8;
};

struct MonitorCodeLine {
  std::uint16_t Address = 0;
  std::vector<std::uint8_t> Bytes;
  std::string Text;
};

// What the view shows, gathered from the board once per refresh.
struct MonitorState {
  std::string PtyPath;
  std::string Processor;   // "8048", "8051", "80535"
  std::string BoardState;  // the board's mode or the program's state, as the title tells it
  bool Running = false;    // the program runs: its registers may only show once it is stopped
  std::vector<board::PortReading> Ports;
  std::vector<board::InputReading> Inputs;
  int SelectedInput = 0;  // the input the digit keys toggle (an index into Inputs)
  std::vector<MonitorRegister> Registers;
  std::vector<std::uint8_t> Iram;
  int IramFirst = 0;               // the first address of Iram shown (0x00 or 0x80)
  std::vector<std::uint8_t> Sfr;   // the 128 SFR addresses from 0x80; empty: none to show
  std::vector<MonitorCodeLine> Code;
  int CodeCursor = -1;             // the line of Code under the cursor
  std::optional<std::uint16_t> Pc;
  std::vector<std::uint16_t> Breakpoints;
  std::uint64_t Cycles = 0;
  double Seconds = 0;
  std::vector<std::uint8_t> ToBoard, FromBoard;  // the last bytes each way, oldest first
  std::string Prompt;   // an address being typed, after its question
  std::string Message;  // what the last key did, or why it could not
};

// The smallest terminal the view fits; a smaller one gets a request to enlarge it.
inline constexpr int MonitorRows = 25;
inline constexpr int MonitorCols = 80;
// Lines of code shown around the PC.
inline constexpr int MonitorCodeLines = 14;

ViewFrame LayoutMonitor(const MonitorState& state, int rows, int cols);

// The input pin whose lamp is at (row, col) of the layout (from 0): its input's index in
// state.Inputs and the bit. False where there is none.
bool MonitorPinAt(const MonitorState& state, int row, int col, int& input, int& bit);
// The code line at (row, col), an index into state.Code; -1 where there is none.
int MonitorCodeLineAt(const MonitorState& state, int row, int col);

// The bytes that turn a terminal showing `shown` into `next`: the changed runs of each row,
// each after one cursor move. An empty `shown` or one of another size clears the terminal and
// sends all of `next`.
std::string FrameUpdate(const ViewFrame& shown, const ViewFrame& next);

// The last bytes of the serial line both ways, taken from the board's event log as it grows.
class SerialTail {
 public:
  static constexpr std::size_t Keep = 16;
  void Update(const std::vector<board::SimEvent>& events, std::uint64_t dropped);
  const std::deque<std::uint8_t>& ToBoard() const { return toBoard_; }
  const std::deque<std::uint8_t>& FromBoard() const { return fromBoard_; }

 private:
  std::uint64_t seen_ = 0;  // events taken so far, the dropped ones included
  std::deque<std::uint8_t> toBoard_, fromBoard_;
};

// The monitor's state and its answers to keys and clicks, apart from the terminal. What needs
// the engine's debugger (which may take a round trip to the engine for each question) runs on a
// worker thread of its own, in the order asked, so that the board's line and the keys are
// served meanwhile; the view shows the latest answers.
class MonitorView {
 public:
  MonitorView(PtyBoard& board, std::string processor);
  ~MonitorView();
  MonitorView(const MonitorView&) = delete;
  MonitorView& operator=(const MonitorView&) = delete;

  // Gathers the board's state for the next frame.
  MonitorState Gather();
  // A key; returns false when it asks to quit.
  bool Key(platform::RawKey key);
  // A mouse report at a cell of the layout (row and column from 0).
  void Mouse(const platform::MouseReport& report, int row, int col);
  // Work for the debugger is queued or under way.
  bool Busy() const;

 private:
  void Work();
  void Post(std::function<void()> job);
  void Say(std::string text);
  void Refresh(const std::string& processor, std::uint16_t programStart);
  void CodeAround(board::EngineDebugger& debugger, MonitorState& state);
  void Toggle(int input, int bit);
  void ToggleBreakpoint(std::uint16_t address);
  void RunOrStop();
  void Step(bool over);
  void Reset();
  void MoveCursor(int lines);
  void TypeAddress(platform::RawKey key);

  PtyBoard& board_;
  std::string processor_;

  // The caller's thread.
  SerialTail serial_;
  MonitorState last_;  // the state of the last frame: what clicks and keys refer to
  int selected_ = 0;
  bool typing_ = false;
  std::string typed_;
  bool stale_ = true;  // the program's details are to be asked for again
  std::uint64_t detailsAt_ = 0;
  int lastState_ = -1;
  std::atomic<bool> refreshQueued_{false};
  std::atomic<int> breakpointHit_{-1};  // where a breakpoint stopped the program, from its thread

  // The worker's.
  bool iramHigh_ = false;
  bool follow_ = true;  // the cursor follows the PC
  std::uint16_t codeTop_ = 0;
  std::uint16_t cursor_ = 0;
  int pendingMove_ = 0;  // lines the cursor moves at the next refresh
  std::uint16_t programStart_ = 0;  // where the board started the program

  // Between the two, under mutex_.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool working_ = false;
  bool quit_ = false;
  MonitorState details_;  // the program's details as last asked for
  std::string message_;
  std::thread worker_;
};

// Runs the view on the terminal at stdin and stdout until the user quits or `stop` is set (by
// a signal). The terminal is put back on every way out. Returns the exit status.
int RunMonitorView(PtyBoard& board, const std::string& processor,
                   volatile std::sig_atomic_t& stop);

}  // namespace zeph::tools
