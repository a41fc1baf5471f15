// The engine the simulated board gets: 8051 and 80535 code runs in s51 (the 80535's on s51's
// Siemens type, which has its ports P4 and P5), 8048 code in our own 8048 engine.
#pragma once

#include "board/i8048_engine.h"
#include "board/program_engine.h"
#include "board/s51_engine.h"

#include "board/sim_board.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zeph::board {

class BoardProgramEngine final : public ProgramEngine {
 public:
  explicit BoardProgramEngine(S51Options options = {}, I8048Options options8048 = {})
      : s51_(std::move(options)), i8048_(std::move(options8048)) {}

  bool Start(const std::array<std::uint8_t, 65536>& memory, std::uint16_t startAddress,
             bool is8048, std::string& message) override;
  void Stop() override;
  bool Running() const override { return active_ && active_->Running(); }
  void SendToProgram(std::uint8_t b) override;
  bool ReceiveFromProgram(std::uint8_t& b) override;
  std::uint8_t Port(int n) const override { return active_ ? active_->Port(n) : 0xFF; }
  std::string Message() const override { return active_ ? active_->Message() : std::string(); }
  // The ports of the processor the last start was for (in the loader: the one the board
  // expects).
  std::vector<PortReading> Ports() const override;
  std::string TerminalNote() const override {
    return active_ ? active_->TerminalNote() : std::string();
  }
  void SetPortObserver(PortObserver observer) override;
  // The switches of the processor the board shows (in the loader too); they stay set across
  // starts.
  std::vector<InputReading> Inputs() const override;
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

  std::function<bool()> is8048_;
  std::function<std::string()> processor_;
  S51Engine s51_;
  I8048Engine i8048_;
  ProgramEngine* active_ = nullptr;  // the one the last start went to; null after Stop
  bool shows8048_ = false;           // the last start was 8048 code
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
