// The engine the simulated board gets: 8051 and 80535 code runs in s51 (the 80535's on s51's
// Siemens type, which has its ports P4 and P5), 8048 code in our own 8048 engine.
#pragma once

#include "board/i8048_engine.h"
#include "board/program_engine.h"
#include "board/s51_engine.h"

#include "board/sim_board.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zeph::board {

class BoardProgramEngine;

// The board's debugger: forwards to the engine of the last start, and holds the breakpoints,
// which both engines get so that they are in force from the first instruction of any start.
class BoardDebugger final : public EngineDebugger {
 public:
  explicit BoardDebugger(BoardProgramEngine& board) : board_(board) {}
  RunState State() const override;
  bool Halt(std::string& error) override;
  bool Resume(std::string& error) override;
  bool Step(unsigned count, std::string& error) override;
  bool StepOver(std::string& error) override;
  bool SetBreakpoint(std::uint16_t address, std::string& error) override;
  bool ClearBreakpoint(std::uint16_t address, std::string& error) override;
  std::vector<std::uint16_t> Breakpoints() const override;
  std::vector<RegisterValue> Registers() const override;
  bool ReadMemory(MemorySpace space, std::uint32_t address, std::size_t length,
                  std::vector<std::uint8_t>& out, std::string& error) const override;
  std::vector<DisassembledLine> Disassemble(std::uint16_t address, int count) const override;
  std::uint64_t Cycles() const override;
  double SimulatedSeconds() const override;
  void SetStopObserver(std::function<void(std::uint16_t pc)> observer) override;

 private:
  EngineDebugger* Active() const;
  std::vector<EngineDebugger*> Engines() const;

  BoardProgramEngine& board_;
  mutable std::mutex mutex_;
  std::set<std::uint16_t> breakpoints_;  // guarded by mutex_
};

class BoardProgramEngine final : public ProgramEngine {
 public:
  explicit BoardProgramEngine(S51Options options = {}, I8048Options options8048 = {})
      : s51_(std::move(options)), i8048_(std::move(options8048)) {}

  bool Start(const std::array<std::uint8_t, 65536>& memory, std::uint16_t startAddress,
             bool is8048, std::string& message) override;
  void Stop() override;
  bool Running() const override {
    ProgramEngine* active = active_;
    return active && active->Running();
  }
  void SendToProgram(std::uint8_t b) override;
  bool ReceiveFromProgram(std::uint8_t& b) override;
  std::uint8_t Port(int n) const override {
    ProgramEngine* active = active_;
    return active ? active->Port(n) : 0xFF;
  }
  std::string Message() const override {
    ProgramEngine* active = active_;
    return active ? active->Message() : std::string();
  }
  // The ports of the processor the last start was for (in the loader: the one the board
  // expects).
  std::vector<PortReading> Ports() const override;
  std::string TerminalNote() const override {
    ProgramEngine* active = active_;
    return active ? active->TerminalNote() : std::string();
  }
  // The board's debugger; in the loader it keeps the breakpoints for the next start.
  EngineDebugger* Debugger() override { return &debugger_; }
  // The engine of the last start; null in the loader.
  ProgramEngine* Active() const { return active_; }
  void SetPortObserver(PortObserver observer) override;
  // The switches of the processor the board shows (in the loader too); they stay set across
  // starts.
  std::vector<InputReading> Inputs() const override;
  int OutputReadyFd() const override;
  bool SetInput(const std::string& name, std::uint8_t levels) override;

  S51Engine& S51() { return s51_; }
  I8048Engine& I8048() { return i8048_; }
  // What the PC side compiles for (the Options' processor), asked at every start: 8048 code
  // goes to the 8048 engine also when the board itself was not told.
  void SetIs8048(std::function<bool()> query) { is8048_ = std::move(query); }
  // The processor the PC side compiles for ("8048", "8051", "80535"), asked at every start;
  // it also chooses s51's processor type. Unset: the board is taken to carry an 80535.
  void SetProcessor(std::function<std::string()> query) { processor_ = std::move(query); }
  // Which processor the board shows before anything was started.
  void SetShows8048(bool is8048) { shows8048_ = is8048; }

 private:
  std::string Processor() const;
  bool Shows8048() const;
  bool HasAnalogInputs() const;

  std::function<bool()> is8048_;
  std::function<std::string()> processor_;
  S51Engine s51_;
  I8048Engine i8048_;
  // The one the last start went to; null after Stop. Read by the debugger from any thread.
  std::atomic<ProgramEngine*> active_{nullptr};
  std::atomic<bool> shows8048_{false};  // the last start was 8048 code
  BoardDebugger debugger_{*this};
};

// The engines of the simulated boards that the system's serial bus makes (ZEPH_COMn=sim): one
// per board, owned here; Attach is meant for SystemUartOptions::OnSimBoard.
class BoardEngines {
 public:
  explicit BoardEngines(S51Options options = {}) : options_(std::move(options)) {}
  void Attach(int com, SimBoard& board);
  // The engine of the board on the lowest port, or null when there is none.
  const ProgramEngine* First() const;
  // The board panel of that engine; empty when no port is simulated.
  std::vector<std::string> PanelLines() const;

 private:
  S51Options options_;
  std::vector<std::pair<int, std::unique_ptr<BoardProgramEngine>>> engines_;
};

// s51 as the environment names it: ZEPH_S51 is another program (a path or a name on PATH);
// unset means "s51".
S51Options S51OptionsFromEnvironment(const std::function<const char*(const char*)>& getEnv);

}  // namespace zeph::board
