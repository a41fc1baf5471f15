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
  ProgramEngine* engine = is8048 ? static_cast<ProgramEngine*>(&i8048_) : &s51_;
  active_ = engine;
  return engine->Start(memory, startAddress, is8048, message);
}

std::string BoardProgramEngine::Processor() const {
  return processor_ ? processor_() : std::string("80535");
}

bool BoardProgramEngine::Shows8048() const {
  if (ProgramEngine* active = active_) return active == &i8048_;
  return shows8048_ || (is8048_ && is8048_()) || Processor() == "8048";
}

int BoardProgramEngine::OutputReadyFd() const {
  ProgramEngine* active = active_;
  return active ? active->OutputReadyFd() : -1;
}

// The analog inputs are the 80535's alone: of the running program's type, else of the
// processor the PC compiles for.
bool BoardProgramEngine::HasAnalogInputs() const {
  const std::string type = active_ == &s51_ ? s51_.Options().CpuType : S51CpuTypeFor(Processor());
  return type == "C517";
}

std::vector<InputReading> BoardProgramEngine::Inputs() const {
  if (Shows8048()) return i8048_.Inputs();
  std::vector<InputReading> inputs = s51_.Inputs();
  if (!HasAnalogInputs())
    std::erase_if(inputs, [](const InputReading& in) { return AnalogInput(in.Name) >= 0; });
  return inputs;
}

bool BoardProgramEngine::SetInput(const std::string& name, std::uint8_t levels) {
  if (Shows8048()) return i8048_.SetInput(name, levels);
  if (AnalogInput(name) >= 0 && !HasAnalogInputs()) return false;
  return s51_.SetInput(name, levels);
}

std::vector<PortReading> BoardProgramEngine::Ports() const {
  if (ProgramEngine* active = active_) return active->Ports();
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
  if (ProgramEngine* active = active_.exchange(nullptr)) active->Stop();
}

void BoardProgramEngine::SendToProgram(std::uint8_t b) {
  if (ProgramEngine* active = active_) active->SendToProgram(b);
}

bool BoardProgramEngine::ReceiveFromProgram(std::uint8_t& b) {
  ProgramEngine* active = active_;
  return active && active->ReceiveFromProgram(b);
}

namespace {
constexpr const char* kNoProgram = "no program is running (the board is in its loader)";
}

EngineDebugger* BoardDebugger::Active() const {
  ProgramEngine* active = board_.Active();
  return active ? active->Debugger() : nullptr;
}

std::vector<EngineDebugger*> BoardDebugger::Engines() const {
  std::vector<EngineDebugger*> engines;
  if (EngineDebugger* d = board_.S51().Debugger()) engines.push_back(d);
  if (EngineDebugger* d = board_.I8048().Debugger()) engines.push_back(d);
  return engines;
}

RunState BoardDebugger::State() const {
  EngineDebugger* d = Active();
  return d ? d->State() : RunState::Loader;
}

bool BoardDebugger::Halt(std::string& error) {
  EngineDebugger* d = Active();
  if (!d) return error = kNoProgram, false;
  return d->Halt(error);
}

bool BoardDebugger::Resume(std::string& error) {
  EngineDebugger* d = Active();
  if (!d) return error = kNoProgram, false;
  return d->Resume(error);
}

bool BoardDebugger::Step(unsigned count, std::string& error) {
  EngineDebugger* d = Active();
  if (!d) return error = kNoProgram, false;
  return d->Step(count, error);
}

bool BoardDebugger::StepOver(std::string& error) {
  EngineDebugger* d = Active();
  if (!d) return error = kNoProgram, false;
  return d->StepOver(error);
}

bool BoardDebugger::SetBreakpoint(std::uint16_t address, std::string& error) {
  std::lock_guard lock(mutex_);
  for (EngineDebugger* d : Engines()) {
    if (!d->SetBreakpoint(address, error)) return false;
  }
  breakpoints_.insert(address);
  return true;
}

bool BoardDebugger::ClearBreakpoint(std::uint16_t address, std::string& error) {
  std::lock_guard lock(mutex_);
  if (!breakpoints_.count(address)) {
    error = "no breakpoint there";
    return false;
  }
  for (EngineDebugger* d : Engines()) d->ClearBreakpoint(address, error);
  breakpoints_.erase(address);
  return true;
}

std::vector<std::uint16_t> BoardDebugger::Breakpoints() const {
  std::lock_guard lock(mutex_);
  return {breakpoints_.begin(), breakpoints_.end()};
}

std::vector<RegisterValue> BoardDebugger::Registers() const {
  EngineDebugger* d = Active();
  return d ? d->Registers() : std::vector<RegisterValue>{};
}

bool BoardDebugger::ReadMemory(MemorySpace space, std::uint32_t address, std::size_t length,
                               std::vector<std::uint8_t>& out, std::string& error) const {
  EngineDebugger* d = Active();
  if (!d) return error = kNoProgram, false;
  return d->ReadMemory(space, address, length, out, error);
}

std::vector<DisassembledLine> BoardDebugger::Disassemble(std::uint16_t address,
                                                         int count) const {
  EngineDebugger* d = Active();
  return d ? d->Disassemble(address, count) : std::vector<DisassembledLine>{};
}

std::uint64_t BoardDebugger::Cycles() const {
  EngineDebugger* d = Active();
  return d ? d->Cycles() : 0;
}

double BoardDebugger::SimulatedSeconds() const {
  EngineDebugger* d = Active();
  return d ? d->SimulatedSeconds() : 0;
}

void BoardDebugger::SetStopObserver(std::function<void(std::uint16_t pc)> observer) {
  for (EngineDebugger* d : Engines()) d->SetStopObserver(observer);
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
