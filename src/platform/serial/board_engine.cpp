#include "platform/serial/board_engine.h"

#include "platform/serial/board_panel.h"

namespace zeph::platform {

bool BoardProgramEngine::Start(const std::array<std::uint8_t, 65536>& memory,
                               std::uint16_t startAddress, bool is8048, std::string& message) {
  Stop();
  if (is8048_ && is8048_()) is8048 = true;
  shows8048_ = is8048;
  active_ = is8048 ? static_cast<ProgramEngine*>(&i8048_) : &s51_;
  return active_->Start(memory, startAddress, is8048, message);
}

std::vector<PortReading> BoardProgramEngine::Ports() const {
  if (active_) return active_->Ports();
  const bool is8048 = shows8048_ || (is8048_ && is8048_());
  return is8048 ? i8048_.Ports() : s51_.Ports();
}

void BoardProgramEngine::SetPortObserver(PortObserver observer) {
  s51_.SetPortObserver(observer);
  i8048_.SetPortObserver(std::move(observer));
}

void BoardProgramEngine::Stop() {
  if (active_) active_->Stop();
  active_ = nullptr;
}

void BoardProgramEngine::SendToProgram(std::uint8_t b) {
  if (active_) active_->SendToProgram(b);
}

bool BoardProgramEngine::ReceiveFromProgram(std::uint8_t& b) {
  return active_ && active_->ReceiveFromProgram(b);
}

void BoardEngines::Attach(int com, SimBoard& board) {
  engines_.emplace_back(com, std::make_unique<BoardProgramEngine>(options_));
  board.AttachEngine(engines_.back().second.get());
}

const ProgramEngine* BoardEngines::First() const {
  const ProgramEngine* first = nullptr;
  int lowest = 0;
  for (const auto& [com, engine] : engines_) {
    if (!first || com < lowest) {
      first = engine.get();
      lowest = com;
    }
  }
  return first;
}

std::vector<std::string> BoardEngines::PanelLines() const {
  const ProgramEngine* engine = First();
  return engine ? BoardPanelLines(*engine) : std::vector<std::string>{};
}

S51Options S51OptionsFromEnvironment(const std::function<const char*(const char*)>& getEnv) {
  S51Options options;
  if (getEnv) {
    const char* s51 = getEnv("ZEPH_S51");
    if (s51 && *s51) options.Program = s51;
  }
  return options;
}

}  // namespace zeph::platform
