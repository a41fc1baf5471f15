// DownloadCode on the screen, and downloads to boards that misbehave.
#include "link_ui_fixture.h"
#include "platform/serial/tty_uart.h"
#include "pty.h"

#include <gtest/gtest.h>

namespace zeph::testing {
namespace {

using DownloadWindow = LinkUiFixture;

TEST_F(DownloadWindow, OpensTitledBoxShowsTheDumpAndClosesAgain) {
  Code(30);
  std::vector<std::string> midRows;
  // Look at the window while the closing sequence runs (the board asks for nothing then).
  std::size_t seen = 0;
  ui.keys.OnIdle = [&] {
    if (board->ReceivedBytes().size() > 70 && seen == 0) {
      seen = board->ReceivedBytes().size();
      for (int r = 4; r <= 6; ++r) midRows.push_back(Row(r));
    }
  };
  ui.screen.At(10, 10).Char = 'X';
  link.DownloadCode();
  ASSERT_EQ(midRows.size(), 3u);
  EXPECT_NE(midRows[0].find("DEMO.M35"), std::string::npos) << midRows[0];
  // 26 bytes to a line in the 78-column interior, then the rest on the next line.
  EXPECT_EQ(midRows[1].substr(1, 78),
            "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 ");
  EXPECT_EQ(midRows[2].substr(1, 13), "BA BB BC BD  ");
  EXPECT_EQ(ui.windows.TopWindow(), 0);
  EXPECT_EQ(ui.screen.At(10, 10).Char, 'X') << "the screen under the window is back";
  EXPECT_EQ(board->StartAddress(), 0x8100);
}

TEST_F(DownloadWindow, ProtocolOutsideOneToFiveSendsNothing) {
  Code(3);
  for (int p : {0, 6, -1}) {
    settings.DownloadProtocol = static_cast<std::int16_t>(p);
    link.DownloadCode();
    EXPECT_TRUE(board->Events().empty()) << p;
    EXPECT_EQ(ui.windows.TopWindow(), 0);
  }
}

TEST_F(DownloadWindow, AbsentPortIsNamedAndTheProtocolStillEnds) {
  Code(3);
  settings.ComPort = 1;
  settings.PortBase = 0x3F8;
  std::string shown;
  ui.keys.OnIdle = [&] {
    if (shown.empty()) shown = Row(5);
  };
  link.DownloadCode();
  EXPECT_NE(shown.find("Schnittstelle COM1 nicht vorhanden."), std::string::npos) << shown;
  EXPECT_EQ(state.ErrorCode, NoError);
  EXPECT_EQ(ui.windows.TopWindow(), 0);
}

struct BoardRow {
  const char* name;
  board::SimBoardSettings board;
  int length;
  bool noAnswerShown;     // "System antwortet nicht." appeared
  std::size_t dataBytesOnBoard;  // image bytes the board stored
  bool started;
};

std::ostream& operator<<(std::ostream& os, const BoardRow& r) { return os << r.name; }

board::SimBoardSettings Lose(long after) {
  board::SimBoardSettings s;
  s.LoseLineAfter = after;
  return s;
}
board::SimBoardSettings Slow(std::uint32_t ms) {
  board::SimBoardSettings s;
  s.AnswerDelayMs = ms;
  return s;
}
board::SimBoardSettings Noisy() {
  board::SimBoardSettings s;
  s.Garbage = true;
  return s;
}

class BoardConditions : public LinkUiFixture, public ::testing::WithParamInterface<BoardRow> {};

TEST_P(BoardConditions, DownloadEndsWithErrorCodeZero) {
  const BoardRow& row = GetParam();
  board->Settings() = row.board;
  Code(row.length);
  bool noAnswer = false;
  ui.keys.OnIdle = [&] {
    for (int r = 5; r <= 23; ++r)
      if (Row(r).find("System antwortet nicht.") != std::string::npos) noAnswer = true;
  };
  link.DownloadCode();
  EXPECT_EQ(state.ErrorCode, NoError);
  EXPECT_EQ(noAnswer, row.noAnswerShown);
  std::size_t stored = 0;
  while (stored < static_cast<std::size_t>(row.length) &&
         board->Memory()[0x0100 + stored] == image.Bytes[stored])
    ++stored;
  EXPECT_EQ(stored, row.dataBytesOnBoard);
  EXPECT_EQ(board->Starts() > 0, row.started);
  // Never longer than the pauses, two time-outs and the message's second.
  EXPECT_LT(machine.clock.NowMs(), 2000u + static_cast<std::uint64_t>(row.length) * row.board.AnswerDelayMs);
}

const BoardRow BoardRows[] = {
    // 13 bytes before the data (zero burst, load command), then 2 per data byte: the line goes
    // after 10 of the 40 data bytes.
    {"line_lost_mid_transfer", Lose(13 + 20), 40, true, 10, false},
    {"line_lost_before_load", Lose(5), 40, true, 0, false},
    {"slow_board_within_deadline", Slow(150), 40, false, 40, true},
    {"noisy_board", Noisy(), 40, false, 40, true},
};

INSTANTIATE_TEST_SUITE_P(Download, BoardConditions, ::testing::ValuesIn(BoardRows),
                         [](const auto& info) { return std::string(info.param.name); });

// COM2 on a device that has stopped sending: a pty whose far end reads nothing more.
class StalledDevice : public LinkUiFixture {
 protected:
  StalledDevice() {
    bus.Attach(0x2F8, std::make_unique<platform::TtyUartPort>(machine.clock, pty.slave));
    link.InitPort();
    pty.Stall();
    settings.DownloadProtocol = 1;
    Code(200);
  }
  // The download window's rows as they were during the last pause.
  std::string Shown() const {
    std::string rows;
    for (int r = 5; r <= 23; ++r) rows += Row(r);
    return rows;
  }
  Pty pty;
};

TEST_F(StalledDevice, DownloadEndsTwoSecondsAfterTheLastByteLeftAndSaysSo) {
  std::string shown;
  ui.keys.OnIdle = [&] { shown = Shown(); };
  link.DownloadCode();
  EXPECT_NE(shown.find("Schnittstelle sendet nicht, \x9A" "bertragung abgebrochen."), std::string::npos)
      << shown;
  EXPECT_EQ(state.ErrorCode, ErrNoAnswer) << "Run must not go on as after a download";
  // The line sequence (350 ms), 2 s without a byte leaving, the message's 2 s.
  EXPECT_LT(machine.clock.NowMs(), 350u + 2001u + 2000u + 100u);
  EXPECT_EQ(ui.windows.TopWindow(), 0);
}

// A UART whose transmitter has stopped: 16 bytes fill its FIFO, which never empties. Its
// receiver always holds a byte, as from a loader that asks for data.
class StuckUart final : public platform::UartPort {
 public:
  void Out(std::uint8_t offset, std::uint8_t value) override {
    namespace u = platform::uart;
    if (offset == u::LineControl) lcr_ = value;
    if (offset == u::Data && (lcr_ & u::Dlab) == 0) ++queued_;
  }
  std::uint8_t In(std::uint8_t offset) override {
    namespace u = platform::uart;
    if (offset == u::ModemStatus) return 0xB0;
    if (offset != u::LineStatus) return 0x00;
    return static_cast<std::uint8_t>(u::DataReady | (queued_ < 16 ? u::ThrEmpty : 0) |
                                     (queued_ == 0 ? u::TransmitterEmpty : 0));
  }

 private:
  std::uint8_t lcr_ = 0;
  int queued_ = 0;
};

class StalledDownload : public LinkUiFixture, public ::testing::WithParamInterface<int> {};

TEST_P(StalledDownload, EveryProtocolEndsWithTheMessageAgainAndAgain) {
  bus.Attach(0x2F8, std::make_unique<StuckUart>());
  settings.DownloadProtocol = static_cast<std::int16_t>(GetParam());
  Code(200);
  std::string shown;
  ui.keys.OnIdle = [&] {
    shown.clear();
    for (int r = 5; r <= 23; ++r) shown += Row(r);
  };
  // Twice: the next Run on a line that is still stuck ends as soon.
  for (int run = 1; run <= 2; ++run) {
    state.ErrorCode = NoError;
    std::uint64_t start = machine.clock.NowMs();
    link.DownloadCode();
    EXPECT_NE(shown.find("Schnittstelle sendet nicht, \x9A" "bertragung abgebrochen."), std::string::npos)
        << "run " << run << ": " << shown;
    EXPECT_EQ(state.ErrorCode, ErrNoAnswer) << "run " << run;
    // The protocol's pauses before the line is found stuck (under 1 s), 2 s without a byte
    // leaving, the message's 2 s.
    EXPECT_LT(machine.clock.NowMs() - start, 1000u + 2001u + 2000u) << "run " << run;
    EXPECT_EQ(ui.windows.TopWindow(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Download, StalledDownload, ::testing::Values(1, 2, 3, 4),
                         [](const auto& info) { return "protocol" + std::to_string(info.param); });

TEST_F(StalledDevice, EscEndsTheWaitAtOnce) {
  bool typed = false;
  std::uint64_t typedAt = 0;
  ui.keys.OnIdle = [&] {
    if (!typed && machine.clock.NowMs() >= 1000) {
      ui.keys.Ring.Push({27, 1});
      typed = true;
      typedAt = machine.clock.NowMs();
    }
  };
  link.DownloadCode();
  ASSERT_TRUE(typed);
  EXPECT_LE(machine.clock.NowMs(), typedAt + 2 * SerialPort::StopCheckMs + 5);
  EXPECT_EQ(state.ErrorCode, ErrNoAnswer);
  EXPECT_TRUE(ui.keys.Ring.Empty()) << "the Esc is used up";
  EXPECT_EQ(ui.windows.TopWindow(), 0);
}

}  // namespace
}  // namespace zeph::testing
