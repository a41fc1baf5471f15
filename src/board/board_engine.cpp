#include "board/board_engine.h"

#include "board/board_panel.h"

namespace zeph::board {

bool BoardProgramEngine::Start(const std::array<std::uint8_t, 65536>& memory,
                               std::uint16_t startAddress, bool is8048, std::string& message) {
  Stop();
  const std::string processor = Processor();
  if ((is8048_ && is8048_()) || processor == "8048") is8048 = true;
  shows8048_ = is8048;
  if (!is8048) s51_.Options().CpuType = S51CpuTypeFor(processor);
  active_ = is8048 ? static_cast<ProgramEngine*>(&i8048_) : &s51_;
  return active_->Start(memory, startAddress, is8048, message);
}

std::string BoardProgramEngine::Processor() const {
  return processor_ ? processor_() : std::string("80535");
}

bool BoardProgramEngine::Shows8048() const {
  if (active_) return active_ == &i8048_;
  return shows8048_ || (is8048_ && is8048_()) || Processor() == "8048";
}

std::vector<InputReading> BoardProgramEngine::Inputs() const {
  return Shows8048() ? i8048_.Inputs() : s51_.Inputs();
}

bool BoardProgramEngine::SetInput(const std::string& name, std::uint8_t levels) {
  return Shows8048() ? i8048_.SetInput(name, levels) : s51_.SetInput(name, levels);
}

std::vector<PortReading> BoardProgramEngine::Ports() const {
  if (active_) return active_->Ports();
  const std::string processor = Processor();
  if (Shows8048()) return i8048_.Ports();
  // In the loader: the ports of the processor the board expects, all high.
  std::vector<PortReading> ports = {{"P1", s51_.Inputs()[0].Levels}, {"P3", s51_.Inputs()[1].Levels}};
  if (S51CpuTypeFor(processor) == "C517") {
    ports.push_back({"P4", 0xFF});
    ports.push_back({"P5", 0xFF});
  }
  return ports;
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

}  // namespace zeph::board
