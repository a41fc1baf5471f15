#include "board/sim_board.h"

#include <algorithm>

namespace zeph::board {

SimBoard::SimBoard(platform::Clock& clock, SimBoardSettings settings)
    : clock_(clock), settings_(settings) {}

void SimBoard::Record(SimEvent::Kind kind, std::uint8_t value) {
  if (events_.size() >= EventLimit) {
    // Half at a time, so that recording stays cheap on average.
    const std::size_t drop = EventLimit / 2;
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(drop));
    dropped_ += drop;
  }
  events_.push_back({kind, value, clock_.NowMs()});
}

std::vector<std::uint8_t> SimBoard::ReceivedBytes() const {
  std::vector<std::uint8_t> r;
  for (const auto& e : events_)
    if (e.kind == SimEvent::Kind::FromPc) r.push_back(e.value);
  return r;
}

void SimBoard::Store(std::uint16_t address, std::uint8_t value) {
  // The mask's complement must be a run of high bits; every mirror gets the byte.
  std::uint32_t mask = settings_.AddressMask;
  std::uint32_t step = mask + 1;
  for (std::uint32_t a = address & mask; a < memory_.size(); a += step) {
    memory_[a] = value;
    if (step == 0x10000) break;
  }
}

void SimBoard::SetLines(std::uint8_t lines) {
  lines &= platform::uart::Dtr | platform::uart::Rts;
  Record(SimEvent::Kind::Lines, lines);
  bool rtsWas = (lines_ & platform::uart::Rts) != 0;
  bool rtsNow = (lines & platform::uart::Rts) != 0;
  lines_ = lines;
  if (!rtsWas && rtsNow) {
    if (engineRunning_ && engine_) engine_->Stop();
    engineRunning_ = false;
    mode_ = Mode::Reset;
    dtrAtResetStart_ = (lines & platform::uart::Dtr) != 0;
    output_.clear();
    command_ = 0;
    argCount_ = 0;
    dataPhase_ = false;
  } else if (rtsWas && !rtsNow) {
    LeaveReset();
  }
}

void SimBoard::LeaveReset() {
  if (lines_ & platform::uart::Dtr) {
    mode_ = Mode::Protocol1Load;
    protocol1Address_ = settings_.Protocol1Base;
    protocol1Loaded_ = true;
  } else if (dtrAtResetStart_ && protocol1Loaded_) {
    protocol1Loaded_ = false;
    Start(settings_.Protocol1Base);
  } else {
    protocol1Loaded_ = false;
    mode_ = Mode::Loader;
  }
}

bool SimBoard::LineCut() const {
  return settings_.LoseLineAfter >= 0 && received_ >= settings_.LoseLineAfter;
}

void SimBoard::ReceiveFromPc(std::uint8_t b) {
  if (LineCut()) return;
  ++received_;
  Record(SimEvent::Kind::FromPc, b);
  if (settings_.Silent) return;
  switch (mode_) {
    case Mode::Reset:
      break;
    case Mode::Loader:
      Loader(b);
      break;
    case Mode::Protocol1Load:
      Store(protocol1Address_++, b);
      break;
    case Mode::Running:
      if (engine_) {
        if (engineRunning_) engine_->SendToProgram(b);
      } else {
        Answer(static_cast<std::uint8_t>(b + 1));
      }
      break;
  }
}

void SimBoard::Answer(std::uint8_t b) {
  if (settings_.Silent || LineCut()) return;
  std::uint64_t due = clock_.NowMs() + settings_.AnswerDelayMs;
  output_.push_back({b, due});
  if (settings_.Garbage) {
    noise_ = noise_ * 1103515245u + 12345u;
    output_.push_back({static_cast<std::uint8_t>(noise_ >> 16), due});
  }
}

void SimBoard::Loader(std::uint8_t b) {
  if (command_ == 0) {
    if (dataPhase_) {
      if (b == 0x01) {
        command_ = 0x01;
        argCount_ = 0;
        return;
      }
      dataPhase_ = false;
      if (b == 0x00) return;
    }
    switch (b) {
      case 0x60: case 0x61: case 0x62: case 0x01:
        command_ = b;
        argCount_ = 0;
        break;
      default:
        break;  // 0x00 and anything unknown: nothing
    }
    return;
  }
  args_[argCount_++] = b;
  auto address = [&] { return static_cast<std::uint16_t>(args_[0] << 8 | args_[1]); };
  std::uint8_t cmd = command_;
  switch (cmd) {
    case 0x01:
      command_ = 0;
      if (dataPhase_) {
        Store(loadAddress_++, args_[0]);
        Answer(static_cast<std::uint8_t>(loadAddress_ & 0xFF));
      }
      break;
    case 0x60:
      if (argCount_ < 2) return;
      command_ = 0;
      loadAddress_ = address();
      dataPhase_ = true;
      Answer(static_cast<std::uint8_t>(loadAddress_ & 0xFF));
      break;
    case 0x61:
      if (argCount_ < 2) return;
      command_ = 0;
      Start(address());
      break;
    case 0x62:
      if (argCount_ < 3) return;
      command_ = 0;
      Store(address(), args_[2]);
      break;
    default:
      command_ = 0;
      break;
  }
}

void SimBoard::Start(std::uint16_t address) {
  mode_ = Mode::Running;
  startAddress_ = address;
  ++starts_;
  engineRunning_ = false;
  engineMessage_.clear();
  if (engine_) {
    std::string message;
    engineRunning_ = engine_->Start(memory_, address, settings_.Is8048, message);
    if (!engineRunning_) engineMessage_ = message;
  }
}

void SimBoard::PollEngine() {
  if (!engine_ || !engineRunning_ || mode_ != Mode::Running) return;
  std::uint8_t b;
  while (engine_->ReceiveFromProgram(b)) {
    if (!settings_.Silent && !LineCut()) output_.push_back({b, clock_.NowMs()});
  }
}

std::optional<std::uint64_t> SimBoard::NextOutputTime() {
  PollEngine();
  if (output_.empty()) return std::nullopt;
  return output_.front().dueMs;
}

bool SimBoard::TransmitToPc(std::uint8_t& b) {
  PollEngine();
  if (output_.empty() || output_.front().dueMs > clock_.NowMs()) return false;
  b = output_.front().value;
  output_.pop_front();
  Record(SimEvent::Kind::ToPc, b);
  return true;
}

// --- the PC's side of the wire ---

void SimUartPort::Fetch() {
  std::uint8_t b;
  while (board_->TransmitToPc(b)) rx_.push_back(b);
}

void SimUartPort::Out(std::uint8_t offset, std::uint8_t value) {
  switch (offset) {
    case platform::uart::Data:
      if (Dlab()) dll_ = value;
      else board_->ReceiveFromPc(value);
      break;
    case platform::uart::InterruptEnable:
      if (Dlab()) dlm_ = value;
      else ier_ = value;
      break;
    case platform::uart::LineControl: lcr_ = value; break;
    case platform::uart::ModemControl:
      mcr_ = value;
      board_->SetLines(value);
      break;
    case platform::uart::Scratch: scratch_ = value; break;
    default: break;
  }
}

std::uint8_t SimUartPort::In(std::uint8_t offset) {
  switch (offset) {
    case platform::uart::Data:
      if (Dlab()) return dll_;
      Fetch();
      if (!rx_.empty()) {
        lastRx_ = rx_.front();
        rx_.pop_front();
      }
      return lastRx_;
    case platform::uart::InterruptEnable: return Dlab() ? dlm_ : ier_;
    case platform::uart::InterruptId: return 0x01;
    case platform::uart::LineControl: return lcr_;
    case platform::uart::ModemControl: return mcr_;
    case platform::uart::LineStatus:
      Fetch();
      return static_cast<std::uint8_t>(platform::uart::ThrEmpty | platform::uart::TransmitterEmpty |
                                       (rx_.empty() ? 0 : platform::uart::DataReady));
    case platform::uart::ModemStatus: return 0xB0;
    default: return scratch_;
  }
}

void SimUartPort::WaitLineStatus(std::uint8_t mask, std::uint32_t ms) {
  if ((mask & platform::uart::DataReady) == 0) return;  // the transmitter is always ready
  Fetch();
  if (!rx_.empty() || ms == 0) return;
  std::uint64_t now = clock_.NowMs();
  std::uint64_t until = now + ms;
  if (auto next = board_->NextOutputTime()) until = std::min(until, std::max(*next, now));
  // A running engine may answer at any moment: look again soon.
  if (board_->Spontaneous()) until = std::min<std::uint64_t>(until, now + 1);
  if (until > now) clock_.SleepMs(static_cast<std::uint32_t>(until - now));
}

}  // namespace zeph::board
