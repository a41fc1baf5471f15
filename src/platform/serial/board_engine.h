// The engine the simulated board gets: 8051 and 80535 code runs in s51, 8048 code is refused
// (there is no 8048 simulator to run it on; the loader still takes it and the hex editor shows
// it).
#pragma once

#include "platform/serial/program_engine.h"
#include "platform/serial/s51_engine.h"

#include "platform/serial/sim_board.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zeph::platform {

// Stands in for an 8048 engine that is not there: every start is refused with a message.
class Ni8048Engine final : public ProgramEngine {
 public:
  bool Start(const std::array<std::uint8_t, 65536>& memory, std::uint16_t startAddress,
             bool is8048, std::string& message) override;
  void Stop() override { message_.clear(); }
  bool Running() const override { return false; }
  void SendToProgram(std::uint8_t) override {}
  bool ReceiveFromProgram(std::uint8_t&) override { return false; }
  std::uint8_t Port(int) const override { return 0xFF; }
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

class BoardProgramEngine final : public ProgramEngine {
 public:
  explicit BoardProgramEngine(S51Options options = {}) : s51_(std::move(options)) {}

  bool Start(const std::array<std::uint8_t, 65536>& memory, std::uint16_t startAddress,
             bool is8048, std::string& message) override;
  void Stop() override;
  bool Running() const override { return active_ && active_->Running(); }
  void SendToProgram(std::uint8_t b) override;
  bool ReceiveFromProgram(std::uint8_t& b) override;
  std::uint8_t Port(int n) const override { return active_ ? active_->Port(n) : 0xFF; }
  std::string Message() const override { return active_ ? active_->Message() : std::string(); }

  S51Engine& S51() { return s51_; }
  // What the PC side compiles for (the Options' processor), asked at every start: 8048 code
  // is refused also when the board itself was not told.
  void SetIs8048(std::function<bool()> query) { is8048_ = std::move(query); }

 private:
  std::function<bool()> is8048_;
  S51Engine s51_;
  Ni8048Engine i8048_;
  ProgramEngine* active_ = nullptr;  // the one the last start went to; null after Stop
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

}  // namespace zeph::platform
