// A PC and a simulated board on virtual time: the serial port of the link on COM2, wired to a
// SimBoard, and what a protocol writes to its window.
#pragma once

#include "core/code_image.h"
#include "core/settings.h"
#include "core/state.h"
#include "link/download_protocols.h"
#include "link/serial_port.h"
#include "platform/clock.h"
#include "board/sim_board.h"
#include "platform/serial/uart.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zeph::testing {

// The download window as a log: "|" for a clear, the texts in between.
class RecordingScreen final : public DownloadScreen {
 public:
  void Clear() override { log += "|"; }
  void Write(std::string_view text) override { log += text; }
  std::string log;
};

struct SimRig {
  explicit SimRig(board::SimBoardSettings boardSettings = {})
      : board(std::make_shared<board::SimBoard>(clock, boardSettings)) {
    bus.Attach(0x2F8, std::make_unique<board::SimUartPort>(clock, board));
  }

  platform::VirtualClock clock;
  std::shared_ptr<board::SimBoard> board;
  platform::PortUartBus bus;
  Settings settings;
  ProgramState state;
  CodeImage image;
  SerialPort port{bus, clock, settings, state};

  // Fills image bytes 0..n-1 with a pattern and sets CodeLength n, CodeEnd n - 1 (as a compile).
  void Code(int n) {
    for (int i = 0; i < CodeImageSize; ++i)
      image.Bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 + 3);
    image.CodeLength = static_cast<std::int16_t>(n);
    image.CodeEnd = static_cast<std::int16_t>(n - 1);
  }
};

// Events of the board from index `from` to `to` as "L2@0 60@270 ...": the control lines as
// L and their value, received bytes in hex; the board's own bytes left out.
inline std::string Render(const std::vector<board::SimEvent>& events, std::size_t from = 0,
                          std::size_t to = static_cast<std::size_t>(-1)) {
  std::ostringstream s;
  std::size_t n = 0;
  for (const auto& e : events) {
    if (e.kind == board::SimEvent::Kind::ToPc) continue;
    if (n >= from && n < to) {
      if (s.tellp() > 0) s << ' ';
      if (e.kind == board::SimEvent::Kind::Lines) s << 'L' << int(e.value);
      else s << ByteToHex(e.value);
      s << '@' << e.timeMs;
    }
    ++n;
  }
  return s.str();
}

// The events the PC caused (lines and received bytes), without the board's answers.
inline std::vector<board::SimEvent> PcEvents(const std::vector<board::SimEvent>& events) {
  std::vector<board::SimEvent> r;
  for (const auto& e : events)
    if (e.kind != board::SimEvent::Kind::ToPc) r.push_back(e);
  return r;
}

}  // namespace zeph::testing
