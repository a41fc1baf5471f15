// The program engine of the simulated board: uCsim's s51, an existing 8051 simulator, run as a
// child process.
//
// How it is wired:
// - The board's memory is written as an Intel HEX file into a private temporary directory
//   (removed as soon as s51 runs). A start-up command file loads it, maps the external data
//   space onto the same memory (the board's RAM is both code and data, as the loaders rely
//   on), presets the UART as the resident loader leaves it (19200 Bd at 11.0592 MHz), puts the
//   monitor's interrupt vectors at 0003H to 002BH (each jumps to the same offset in the
//   program's page), sets the PC and runs.
// - The simulated UART is a pair of pipes (fd 3 in, fd 4 out in the child).
// - Pacing: s51 alone runs several times faster than the chip. A second value change dump, read
//   by s51 from a pipe (fd 6), carries one event per slice at the wall clock's time plus a lead;
//   s51 applies each event when its simulated time reaches it and then waits on the pipe for
//   the next one, so the simulated time never runs ahead of the wall clock by more than the
//   lead, and a delay loop costs only the fraction of a core that s51 needs for real time.
// - The same events switch s51's check of its serial input at every cycle
//   (uart0_check_often): that check is a system call per cycle and would slow s51 below real
//   time, and without it s51 does not look at its input while it runs. It is on from a byte
//   sent to the program until s51 has taken it from the pipe, from where s51 stands (not a
//   lead later), and s51 goes on in short steps meanwhile, so that it goes off near where s51
//   took the byte; the rest of the frame and the answer are simulated at full speed, within a
//   reply lead counted from where s51 stood. s51 reads all the pipe holds and hands the bytes
//   to its UART one frame after the other only while the check is on, so for several bytes
//   at once it stays on for a few milliseconds more than their frames take. For a few milliseconds after a byte the slices
//   are short, so that an answer is out when the wall clock reaches its simulated time, not
//   at the end of a whole slice.
// - The program's bytes to the PC make a descriptor readable (OutputReadyFd), so whoever
//   serves the line wakes for them instead of looking every millisecond.
// - Port values come from s51's value change dump of the values at P1 and P3 (the latch with
//   nothing pulling the pins low), and of P4 and P5 on the 80535, written to a third pipe:
//   s51's command console is hardly served while the simulation runs, so asking it would take
//   seconds.
// - One worker thread drains the pipes, so the program runs on while nobody polls, and restarts
//   the simulation when s51 stops it on a fault of the program (the real chip would go on).
// - Nothing waits without a limit: start-up has a deadline, writes never block, and Stop kills
//   the child's whole process group with SIGKILL. The child also dies with the thread that
//   started it (PR_SET_PDEATHSIG), so a crashed board process leaves no s51 behind; Start
//   therefore belongs on a thread that lives as long as the engine is used.
// - Debugging goes through s51's console, which is a pseudo-terminal: s51 reads a terminal's
//   input while the simulation runs (a pipe only when it stands still), and any line typed
//   then stops the simulation. It looks only every so many million clock ticks, so a stop
//   lets s51 run ahead of the wall clock until it gets there; a stopped s51 gets no pacing
//   events, and a resumed one is paced on from where it stopped. Breakpoints are s51's own
//   and stop it at once; they are given again at every start.
#pragma once

#include "board/engine_debug.h"
#include "board/program_engine.h"

#include <atomic>
#include <functional>
#include <set>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zeph::board {

struct S51Options {
  std::string Program = "s51";       // a name looked up on PATH, or a path
  std::string CpuType = "C52";       // 8052 core: 256 bytes of internal RAM, timer 2; "C517"
                                     // (Siemens) adds the 80535's ports P4 and P5
  std::uint32_t XtalHz = 11059200;   // the crystal BRIX.TAB's timing and baud rates assume
  std::uint32_t StartTimeoutMs = 5000;
  std::size_t ReceiveLimit = 4096;   // bytes from the program nobody took yet; more are lost
  bool PresetUart = true;            // the UART as the resident loader leaves it
  std::uint32_t SliceUs = 1000;      // how often the pacing moves the simulated time on
  std::uint32_t LeadUs = 1000;       // how far the simulated time may run ahead of the wall
  std::uint32_t CheckSliceUs = 100;  // the slice while bytes to the program are handled
  // How much further the simulated time may run ahead for a byte to the program: an answer
  // within two byte times (1.04 ms at 19200 Bd) is then out as soon as s51 has simulated it.
  std::uint32_t ReplyLeadUs = 1200;
  bool Paced = true;                 // false: s51 runs as fast as it can (benchmark)
};

// The s51 processor type for a processor of the kit: the Siemens type for the 80535 (its ports
// P4 and P5), a plain 8051 otherwise.
std::string S51CpuTypeFor(const std::string& processor);

// The 80535's analog inputs as inputs of the board, and the number of one (-1 for any other
// name).
inline constexpr const char* kAnalogInputNames[8] = {"AN0", "AN1", "AN2", "AN3",
                                                     "AN4", "AN5", "AN6", "AN7"};
int AnalogInput(const std::string& name);

// What the value change dump tells about the run so far.
struct S51Statistics {
  std::uint64_t PortChanges = 0;  // changes of an output port
  double SimulatedSeconds = 0;    // simulated time of the last change
};

// The page (high address byte) the program was compiled for, from where the board starts it.
unsigned ProgramPage(const std::array<std::uint8_t, 65536>& memory, std::uint16_t startAddress);

// One change of an output port, as the value change dump reports it.
struct PortChange {
  int Port;             // 1, 3, 4 or 5
  std::uint8_t Value;
  double Seconds;       // simulated time
  bool operator==(const PortChange&) const = default;
};

class S51Engine final : public ProgramEngine, public EngineDebugger {
 public:
  explicit S51Engine(S51Options options = {});
  ~S51Engine() override;
  S51Engine(const S51Engine&) = delete;
  S51Engine& operator=(const S51Engine&) = delete;

  bool Start(const std::array<std::uint8_t, 65536>& memory, std::uint16_t startAddress,
             bool is8048, std::string& message) override;
  void Stop() override;
  bool Running() const override;
  void SendToProgram(std::uint8_t b) override;
  bool ReceiveFromProgram(std::uint8_t& b) override;
  // One descriptor for the engine's whole life, readable while bytes from the program wait.
  int OutputReadyFd() const override { return readyRead_; }
  std::uint8_t Port(int n) const override;
  std::string Message() const override { return message_; }
  // P1 and P3; P4 and P5 as well on the 80535.
  std::vector<PortReading> Ports() const override;
  void SetPortObserver(PortObserver observer) override;
  // The outside levels of P1 and P3 (s51 models no pins for the 80535's P4 and P5); a pin
  // reads as its latch AND that level. Then the voltages at the 80535's analog inputs AN0 to
  // AN7, as a conversion over the full range reads them (0 to 255); only the Siemens type
  // converts them.
  std::vector<InputReading> Inputs() const override;
  bool SetInput(const std::string& name, std::uint8_t levels) override;

  S51Options& Options() { return options_; }
  const S51Options& Options() const { return options_; }

  EngineDebugger* Debugger() override { return this; }
  RunState State() const override;
  bool Halt(std::string& error) override;
  bool Resume(std::string& error) override;
  bool Step(unsigned count, std::string& error) override;
  bool StepOver(std::string& error) override;
  bool SetBreakpoint(std::uint16_t address, std::string& error) override;
  bool ClearBreakpoint(std::uint16_t address, std::string& error) override;
  std::vector<std::uint16_t> Breakpoints() const override;
  // A, B, PSW, SP, DPTR, R0 to R7 of the selected bank, PC; only while stopped.
  std::vector<RegisterValue> Registers() const override;
  bool ReadMemory(MemorySpace space, std::uint32_t address, std::size_t length,
                  std::vector<std::uint8_t>& out, std::string& error) const override;
  // s51's disassembly; only while stopped.
  std::vector<DisassembledLine> Disassemble(std::uint16_t address, int count) const override;
  std::uint64_t Cycles() const override;
  double SimulatedSeconds() const override;
  void SetStopObserver(std::function<void(std::uint16_t pc)> observer) override;
  // How long a stop or a step may take before it is given up.
  static constexpr int DebugTimeoutMs = 5000;
  static constexpr int StepOverLimitMs = 10000;

  // Where `program` is found (a path with a slash is taken as it is); empty when it is not
  // there or not executable.
  static std::string Locate(const std::string& program);

  // The child's process id while one is there, else 0 (for the fault tests).
  int ChildPid() const;
  // Bytes the program sent that were dropped because nobody took them.
  std::uint64_t LostBytes() const;
  S51Statistics Statistics() const;
  // The latest port changes of this run, oldest first (at most HistoryLimit of them).
  std::vector<PortChange> PortHistory() const;
  static constexpr std::size_t HistoryLimit = 4096;

 private:
  bool StartChild(const std::array<std::uint8_t, 65536>& memory, std::uint16_t startAddress,
                  bool is8048, std::string& message);
  void Worker();
  void HandleConsoleLine(const std::string& line);
  // A debugging stop s51 reported ("Stop at ADDR: (reason)"); worker thread.
  void HandleStop(std::uint16_t pc, bool breakpoint);
  // Sends `command` to the stopped s51 and collects its answer up to a marker; false when it
  // did not come in time. One query at a time (queryMutex_).
  bool Query(const std::string& command, std::vector<std::string>& lines) const;
  // Waits until s51 has reported a stop after `stops` (the count before the command).
  bool WaitForStop(std::uint64_t stops, int ms) const;
  // Sends a command that makes s51 run (a step, run) and waits for its stop.
  bool RunCommand(const std::string& command, int ms, std::string& error);
  std::string BreakpointCommands() const;
  void HandleVcdLine(const std::string& line);
  void WriteConsole(const char* text);
  void MarkReady(bool waiting);
  // The next pacing event: simulated time moves on to `nanoseconds`, the input check as
  // `checkOften` says (worker thread only).
  void WritePace(std::uint64_t nanoseconds, bool checkOften);
  // The switches as start-up commands, or as commands to the console of an unpaced s51.
  std::string PinCommands() const;
  double WallSeconds() const;
  void CloseAll();
  void RemoveTempDir();

  S51Options options_;
  std::string message_;  // of the last start that failed

  // Child and pipe ends (parent side); -1 when closed. Owned here, closed by Stop.
  int pid_ = 0;
  int consoleIn_ = -1, consoleOut_ = -1, serialIn_ = -1, serialOut_ = -1, vcdOut_ = -1;
  int paceIn_ = -1;
  int wakeRead_ = -1, wakeWrite_ = -1;
  int readyRead_ = -1, readyWrite_ = -1;  // holds a byte while fromProgram_ is not empty
  std::string tempDir_;
  std::thread worker_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;  // also waited on by the const queries
  std::deque<std::uint8_t> fromProgram_;  // guarded by mutex_
  std::uint64_t lost_ = 0;                // guarded by mutex_
  bool started_ = false;                  // "Simulation started" seen; guarded by mutex_
  bool childGone_ = false;                // the console closed; guarded by mutex_
  S51Statistics stats_;                   // guarded by mutex_
  std::deque<PortChange> history_;        // guarded by mutex_
  PortObserver observer_;                 // guarded by mutex_
  std::atomic<bool> hasP45_{false};       // the processor has P4 and P5 (set before a start)
  std::chrono::steady_clock::time_point wallStart_;  // "Simulation started"; worker only
  bool wallStarted_ = false;                         // worker only

  std::atomic<bool> quit_{false};
  std::atomic<bool> running_{false};
  std::atomic<std::uint8_t> p1_{0xFF}, p3_{0xFF}, p4_{0xFF}, p5_{0xFF};
  std::atomic<bool> bytePending_{false};  // a byte went to the program since the last event
  std::atomic<std::uint64_t> bytesSent_{0};  // bytes to the program since the start
  std::atomic<std::uint8_t> pins1_{0xFF}, pins3_{0xFF};  // the switches on P1 and P3
  std::atomic<bool> pinsPending_{false};  // they changed since the last event
  std::atomic<std::uint8_t> analog_[8] = {};  // the voltages at AN0 to AN7
  std::atomic<bool> analogPending_{false};    // they changed since the last event
  bool adcTick_ = false;  // the converter's tick in the last event (worker thread only)
  // Value change dump: the short codes s51 gave P1 and P3, seconds per time unit, the time of
  // the changes that follow (worker thread only).
  std::string vcdP1_, vcdP3_, vcdP4_, vcdP5_;
  std::uint64_t paceNs_ = 0;  // time of the last pacing event written (worker thread only)
  std::int64_t paceShiftNs_ = 0;  // wall time spent stopped, left out of the pacing (worker)

  // Debugging. stopped_: s51 stands still at a debugging stop (its console is served);
  // haltWanted_: a stop was asked for and the pacing lets s51 run to its console; rebase_:
  // the pacing goes on from the simulated time it had, not from the wall clock.
  std::atomic<std::uint64_t> pacedNs_{0};  // paceNs_ for the other threads
  std::atomic<bool> stopped_{false};
  std::atomic<bool> haltWanted_{false};
  std::atomic<bool> stepping_{false};
  std::atomic<bool> rebase_{false};
  std::atomic<std::uint16_t> stopPc_{0};
  mutable std::mutex queryMutex_;       // one console query at a time
  std::uint64_t stops_ = 0;             // debugging stops seen; guarded by mutex_
  mutable bool queryActive_ = false;    // guarded by mutex_
  mutable bool queryDone_ = false;      // guarded by mutex_
  mutable std::string queryMarker_;     // guarded by mutex_
  mutable std::vector<std::string> queryLines_;  // guarded by mutex_
  mutable unsigned querySerial_ = 0;    // guarded by queryMutex_
  std::set<std::uint16_t> breakpoints_;  // guarded by mutex_
  std::uint16_t startPc_ = 0;            // where the last start began; set before the worker runs
  std::function<void(std::uint16_t)> stopObserver_;  // guarded by mutex_
  double vcdUnit_ = 1e-12;
  double vcdTime_ = 0;
};

}  // namespace zeph::board
