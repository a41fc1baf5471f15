// A serial BRIX board in software, for the tests, the benchmarks and for trying the program
// without hardware (ZEPH_COM2=sim).
//
// What it does, as the program relies on it:
// - RTS on holds the board in reset: it neither receives nor sends, a running program stops.
// - Reset released with DTR off: the resident loader runs. It takes the commands
//     0x60 hi lo   load from address hi*256+lo on; the loader then asks for each byte
//     0x01 d       one data byte, stored at the next load address
//     0x00         end of data (and, outside the data phase, nothing)
//     0x62 hi lo v store v at hi*256+lo
//     0x61 hi lo   start the program at hi*256+lo
//   Before each data byte it wants, the loader sends one request byte: the low byte of the
//   address that the byte will go to. Other bytes outside a command are ignored.
// - Reset released with DTR on: the protocol-1 loader runs; it stores every byte it receives
//   from Protocol1Base on. When the next reset begins with DTR on and ends with DTR off (the
//   closing control-line sequence of protocol 1), the board runs the code from Protocol1Base.
// - Memory: 64 KB of address space over 16 KB of RAM (AddressMask 0x3FFF): the RAM is decoded
//   without A14 and A15 and so appears four times. That is what makes the loaders' addresses
//   meet: protocol 2 loads at StartPage - 0x80 and starts at StartPage, protocol 3 stores its
//   jump at 0x3400 and starts at 0x7400.
// - A running program: with a ProgramEngine attached, the loaded memory is handed to it and
//   the line is relayed both ways. Without one, the board answers every byte b with b + 1
//   (modulo 256), so the terminal shows that the line works.
//
// Settings make it silent, slow or lose the line part way. Every byte it receives or sends
// and every control-line change is recorded with the clock's time, the latest EventLimit of
// them: a program that sends for hours must not fill the memory.
#pragma once

#include "platform/clock.h"
#include "board/program_engine.h"
#include "platform/serial/uart.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zeph::board {

struct SimBoardSettings {
  bool Silent = false;              // hears bytes but does nothing (a board without firmware)
  std::uint32_t AnswerDelayMs = 0;  // each answer leaves this long after the byte it answers
  long LoseLineAfter = -1;          // after this many received bytes the line is cut (-1: never)
  bool Garbage = false;             // every answer is followed by a byte of noise
  std::uint16_t AddressMask = 0x3FFF;  // RAM decoding: 16 KB four times; 0xFFFF plain 64 KB
  std::uint16_t Protocol1Base = 0x0000;  // where protocol 1 stores and starts
  bool Is8048 = false;              // what the engine is told to run
};

struct SimEvent {
  enum class Kind : std::uint8_t {
    FromPc,   // a byte the board received
    ToPc,     // a byte the board sent
    Lines,    // each write of the control lines by the PC (bit 0 DTR, bit 1 RTS)
  };
  Kind kind;
  std::uint8_t value;
  std::uint64_t timeMs;
  bool operator==(const SimEvent&) const = default;
};

class SimBoard {
 public:
  enum class Mode { Reset, Loader, Protocol1Load, Running };

  explicit SimBoard(platform::Clock& clock, SimBoardSettings settings = {});

  // The wire, as seen from the board.
  void SetLines(std::uint8_t lines);
  void ReceiveFromPc(std::uint8_t b);
  // The next byte the board sends, once its time has come.
  bool TransmitToPc(std::uint8_t& b);
  // When the next queued byte may leave (after taking what the engine has sent); none queued:
  // nullopt.
  std::optional<std::uint64_t> NextOutputTime();
  // True while bytes may appear without anything arriving (an engine is running).
  bool Spontaneous() const { return mode_ == Mode::Running && engineRunning_; }

  // The engine that runs loaded programs; null for the built-in answer rule. Not owned.
  void AttachEngine(ProgramEngine* engine) { engine_ = engine; }

  SimBoardSettings& Settings() { return settings_; }
  Mode CurrentMode() const { return mode_; }
  std::uint8_t Lines() const { return lines_; }
  const std::array<std::uint8_t, 65536>& Memory() const { return memory_; }
  // Writes through the RAM decoding (all mirrors), as the loaders do.
  void Store(std::uint16_t address, std::uint8_t value);
  std::uint16_t StartAddress() const { return startAddress_; }
  // Starts the loaded program at `address`, as the loader's start command does.
  void StartProgram(std::uint16_t address) { Start(address); }
  int Starts() const { return starts_; }
  const std::string& EngineMessage() const { return engineMessage_; }
  // What the running program's engine tells the terminal (an 8048 has no UART).
  std::string EngineNote() const {
    return mode_ == Mode::Running && engine_ && engineRunning_ ? engine_->TerminalNote()
                                                               : std::string();
  }
  // The recorded events, oldest first: all of them, or the latest when more than EventLimit
  // were recorded (the oldest half is dropped each time the log is full).
  const std::vector<SimEvent>& Events() const { return events_; }
  void ClearEvents() { events_.clear(); }
  // How many events were dropped from the front of the log so far.
  std::uint64_t DroppedEvents() const { return dropped_; }
  // Enough for a download of the whole 64 KB address space with all its answers.
  static constexpr std::size_t EventLimit = std::size_t{1} << 18;
  // The received bytes alone, in order.
  std::vector<std::uint8_t> ReceivedBytes() const;

 private:
  void Answer(std::uint8_t b);
  void Loader(std::uint8_t b);
  void Start(std::uint16_t address);
  void LeaveReset();
  void Record(SimEvent::Kind kind, std::uint8_t value);
  void PollEngine();
  bool LineCut() const;

  platform::Clock& clock_;
  SimBoardSettings settings_;
  ProgramEngine* engine_ = nullptr;
  bool engineRunning_ = false;
  Mode mode_ = Mode::Loader;
  std::uint8_t lines_ = 0;
  bool dtrAtResetStart_ = false;
  bool protocol1Loaded_ = false;
  long received_ = 0;

  // Loader state: the command being collected and its bytes.
  std::uint8_t command_ = 0;
  std::uint8_t args_[3] = {};
  int argCount_ = 0;
  bool dataPhase_ = false;
  std::uint16_t loadAddress_ = 0;
  std::uint16_t protocol1Address_ = 0;
  unsigned noise_ = 0x5A;

  struct Pending {
    std::uint8_t value;
    std::uint64_t dueMs;
  };
  std::deque<Pending> output_;
  std::array<std::uint8_t, 65536> memory_{};
  std::uint16_t startAddress_ = 0;
  int starts_ = 0;
  std::string engineMessage_;
  std::vector<SimEvent> events_;
  std::uint64_t dropped_ = 0;
};

// The PC's UART wired to a simulated board: the registers as an 8250 shows them. The line
// takes no time, so the transmitter is always ready; bytes from the board wait in order until
// they are read (no overrun). The modem status shows CTS, DSR and DCD on.
class SimUartPort final : public platform::UartPort {
 public:
  SimUartPort(platform::Clock& clock, std::shared_ptr<SimBoard> board)
      : clock_(clock), board_(std::move(board)) {}

  void Out(std::uint8_t offset, std::uint8_t value) override;
  std::uint8_t In(std::uint8_t offset) override;
  void WaitLineStatus(std::uint8_t mask, std::uint32_t ms) override;
  // Why the loaded program does not run (no s51), or why it cannot answer (an 8048 has no
  // UART), for the terminal to say.
  std::string Problem() override {
    const std::string& failed = board_->EngineMessage();
    return failed.empty() ? board_->EngineNote() : failed;
  }

  SimBoard& Board() { return *board_; }
  std::uint16_t Divisor() const { return static_cast<std::uint16_t>(dlm_ << 8 | dll_); }
  std::uint8_t LineControlValue() const { return lcr_; }

 private:
  bool Dlab() const { return (lcr_ & platform::uart::Dlab) != 0; }
  void Fetch();

  platform::Clock& clock_;
  std::shared_ptr<SimBoard> board_;
  std::deque<std::uint8_t> rx_;
  std::uint8_t dll_ = 0, dlm_ = 0, ier_ = 0, lcr_ = 0, mcr_ = 0, scratch_ = 0;
  std::uint8_t lastRx_ = 0;
};

}  // namespace zeph::board
