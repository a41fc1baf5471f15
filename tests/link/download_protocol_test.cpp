// The byte streams, control-line sequences and pauses of the download protocols, as the
// simulated board sees them on virtual time, and what the board makes of them.
#include "link_rig.h"

#include "platform/headless/headless.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace zeph::testing {
namespace {

using board::SimBoard;

struct ProtocolRow {
  const char* name;
  int protocol;
  int startPage;
  int length;          // CodeLength; CodeEnd is length - 1, as after a compile
  int delay;           // DownloadDelay
  bool silent;
  std::string header;  // everything before the first data byte
  std::uint64_t dataTime;
  std::uint64_t dataStep;
  std::string trailer;  // everything after the last data byte
  std::uint64_t endTime;
  std::optional<int> loadAddress;   // where the data lands on the board; none: nothing to check
  std::optional<int> startAddress;  // where the board runs the code; none: it does not start
};

std::ostream& operator<<(std::ostream& os, const ProtocolRow& r) { return os << r.name; }

constexpr const char* P2Head129 =
    "L2@0 L0@50 00@250 00@252 00@254 00@256 00@258 00@260 00@262 00@264 00@266 00@268 "
    "60@272 01@272 00@272";
constexpr const char* P2Head0 =
    "L2@0 L0@50 00@250 00@252 00@254 00@256 00@258 00@260 00@262 00@264 00@266 00@268 "
    "60@272 80@272 00@272";
const std::string P3Store =
    "62@259 34@259 00@259 02@259 62@259 34@259 01@259 81@259 62@259 34@259 02@259 00@259 "
    "61@259 74@259 00@259";
const std::string P4Store =
    "62@259 78@259 00@259 02@259 62@259 78@259 01@259 81@259 62@259 78@259 02@259 00@259 "
    "61@259 78@259 00@259";

const ProtocolRow Rows[] = {
    // Protocol 1: InitPort (lines 0), the lines into the receive mode, bytes paced by the delay.
    {"p1_len0_lines_only", 1, 129, 0, 0, false, "L0@0 L3@50 L1@150", 350, 0,
     "L3@350 L2@450 L0@550", 1050, std::nullopt, 0x0000},
    {"p1_len3_sends_nothing", 1, 129, 3, 0, false, "", 0, 0, "", 500, std::nullopt, std::nullopt},
    {"p1_len4_delay3", 1, 129, 4, 3, false, "L0@0 L3@50 L1@150", 350, 3,
     "L3@362 L2@462 L0@562", 1062, 0x0000, 0x0000},
    {"p1_len8192", 1, 0, 8192, 0, false, "L0@0 L3@50 L1@150", 350, 0,
     "L3@350 L2@450 L0@550", 1050, 0x0000, 0x0000},
    // Protocol 2: reset, zero burst, load command 0x8000 below the start page.
    {"p2_page129_len0", 2, 129, 0, 0, false, P2Head129, 277, 0,
     "00@277 00@297 61@317 81@317 00@317", 317, std::nullopt, 0x8100},
    {"p2_page129_len3", 2, 129, 3, 0, false, P2Head129, 277, 0,
     "00@277 00@297 61@317 81@317 00@317", 317, 0x8100, 0x8100},
    {"p2_page0_len3", 2, 0, 3, 0, false, P2Head0, 277, 0,
     "00@277 00@297 61@317 00@317 00@317", 317, 0x0000, 0x0000},
    {"p2_page129_len8192", 2, 129, 8192, 0, false, P2Head129, 277, 0,
     "00@277 00@297 61@317 81@317 00@317", 317, 0x8100, 0x8100},
    // A silent board: one time-out (200 ms + 10 ms), the message's second, the last byte,
    // another time-out, the closing sequence.
    {"p2_silent_len3", 2, 129, 3, 0, true, P2Head129, 1487, 0,
     "00@1697 00@1717 61@1737 81@1737 00@1737", 1737, std::nullopt, std::nullopt},
    {"p2_silent_len0", 2, 129, 0, 0, true, P2Head129, 0, 0,
     "00@487 00@507 61@527 81@527 00@527", 527, std::nullopt, std::nullopt},
    // Protocols 3 and 4: load at the start page, then the jump stored and the start command.
    {"p3_page129_len3", 3, 129, 3, 0, false, "L2@0 L0@50 60@252 81@252 00@252", 257, 0,
     "00@257 " + P3Store, 759, 0x8100, 0x7400},
    {"p3_page0_len0", 3, 0, 0, 0, false, "L2@0 L0@50 60@252 00@252 00@252", 257, 0,
     "00@257 62@259 34@259 00@259 02@259 62@259 34@259 01@259 00@259 62@259 34@259 02@259 "
     "00@259 61@259 74@259 00@259",
     759, std::nullopt, 0x7400},
    {"p3_page129_len8192", 3, 129, 8192, 0, false, "L2@0 L0@50 60@252 81@252 00@252", 257, 0,
     "00@257 " + P3Store, 759, 0x8100, 0x7400},
    {"p3_silent_len3", 3, 129, 3, 0, true, "L2@0 L0@50 60@252 81@252 00@252", 1467, 0,
     "00@1677 62@1679 34@1679 00@1679 02@1679 62@1679 34@1679 01@1679 81@1679 62@1679 "
     "34@1679 02@1679 00@1679 61@1679 74@1679 00@1679",
     2179, std::nullopt, std::nullopt},
    {"p4_page129_len3", 4, 129, 3, 0, false, "L2@0 L0@50 60@252 81@252 00@252", 257, 0,
     "00@257 " + P4Store, 759, 0x8100, 0x7800},
    {"p4_page129_len8192", 4, 129, 8192, 0, false, "L2@0 L0@50 60@252 81@252 00@252", 257, 0,
     "00@257 " + P4Store, 759, 0x8100, 0x7800},
};

std::size_t Tokens(const std::string& s) {
  if (s.empty()) return 0;
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), ' ')) + 1;
}

class ProtocolTable : public ::testing::TestWithParam<ProtocolRow> {};

TEST_P(ProtocolTable, StreamLinesPausesAndBoard) {
  const ProtocolRow& row = GetParam();
  board::SimBoardSettings bs;
  bs.Silent = row.silent;
  SimRig rig(bs);
  rig.settings.StartPage = static_cast<std::int16_t>(row.startPage);
  rig.settings.DownloadDelay = static_cast<std::int16_t>(row.delay);
  rig.Code(row.length);
  RecordingScreen screen;
  platform::FakeProcessRunner process;
  DownloadProtocols(rig.port, rig.settings, rig.state, rig.image, screen, process).Run(row.protocol);

  // Which data bytes go out: all of them, or after a time-out only the image's last one.
  std::vector<int> data;
  int count = row.protocol == 1 ? (static_cast<std::uint16_t>(row.length - 1) > 2 ? row.length : 0)
                                : row.length;
  if (row.silent && count > 0) {
    data.push_back(count - 1);
  } else {
    for (int i = 0; i < count; ++i) data.push_back(i);
  }
  int perByte = row.protocol == 1 ? 1 : 2;

  auto events = PcEvents(rig.board->Events());
  std::size_t head = Tokens(row.header);
  std::size_t body = data.size() * static_cast<std::size_t>(perByte);
  ASSERT_EQ(events.size(), head + body + Tokens(row.trailer)) << Render(events);
  EXPECT_EQ(Render(events, 0, head), row.header);
  EXPECT_EQ(Render(events, head + body), row.trailer);
  for (std::size_t k = 0; k < data.size(); ++k) {
    std::uint64_t t = row.dataTime + k * row.dataStep;
    std::uint8_t b = rig.image.Bytes[static_cast<std::size_t>(data[k])];
    std::size_t at = head + k * static_cast<std::size_t>(perByte);
    if (perByte == 2) {
      ASSERT_EQ(events[at], (board::SimEvent{board::SimEvent::Kind::FromPc, 0x01, t})) << k;
      ++at;
    }
    ASSERT_EQ(events[at], (board::SimEvent{board::SimEvent::Kind::FromPc, b, t})) << k;
  }
  EXPECT_EQ(rig.clock.NowMs(), row.endTime);
  EXPECT_EQ(rig.state.ErrorCode, NoError);

  // The window: cleared at the start and the end, the dump of the data bytes between.
  std::string shown = "|";
  if (row.silent && count > 0) shown += "System antwortet nicht.";
  for (int i : data) shown += ByteToHex(rig.image.Bytes[static_cast<std::size_t>(i)]) + " ";
  shown += "|";
  EXPECT_EQ(screen.log, shown);

  if (row.loadAddress) {
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(rig.board->Memory()[static_cast<std::size_t>(*row.loadAddress + i) & 0xFFFF],
                rig.image.Bytes[static_cast<std::size_t>(i)])
          << "board address " << *row.loadAddress + i;
    }
  }
  if (row.startAddress) {
    EXPECT_EQ(rig.board->CurrentMode(), SimBoard::Mode::Running);
    EXPECT_EQ(rig.board->StartAddress(), *row.startAddress);
    EXPECT_EQ(rig.board->Starts(), 1);
  } else {
    EXPECT_EQ(rig.board->Starts(), 0);
  }
  // Protocols 3 and 4 leave an LJMP to the code where the board starts.
  if (!row.silent && (row.protocol == 3 || row.protocol == 4)) {
    const std::size_t jump = static_cast<std::size_t>(row.startAddress.value());
    EXPECT_EQ(rig.board->Memory()[jump], 0x02);
    EXPECT_EQ(rig.board->Memory()[jump + 1], static_cast<std::uint8_t>(row.startPage));
    EXPECT_EQ(rig.board->Memory()[jump + 2], 0x00);
  }
  EXPECT_EQ(rig.board->Lines(), 0) << "both control lines off at the end";
}

INSTANTIATE_TEST_SUITE_P(Download, ProtocolTable, ::testing::ValuesIn(Rows),
                         [](const auto& info) { return std::string(info.param.name); });

// The board's events as in Render, without their times.
std::string Untimed(const std::vector<board::SimEvent>& events, std::size_t from) {
  std::string s;
  for (std::size_t i = from; i < events.size(); ++i) s += (s.empty() ? "" : " ") + ByteToHex(events[i].value);
  return s;
}

// A byte the board sent before the download, left in the PC's receiver (the answer of a running
// program nobody read): each loader answer lets the next byte go, so a leftover one sent every
// byte an answer early and stayed behind for the Terminal. The download goes out as on a quiet
// line and leaves nothing.
class LeftoverAnswer : public ::testing::TestWithParam<int> {};

TEST_P(LeftoverAnswer, IsNoAnswerToTheDownload) {
  const int protocol = GetParam();
  auto download = [&](SimRig& rig) {
    RecordingScreen screen;
    platform::FakeProcessRunner process;
    DownloadProtocols(rig.port, rig.settings, rig.state, rig.image, screen, process).Run(protocol);
  };
  SimRig quiet;
  quiet.Code(3);
  download(quiet);
  const std::string want = Untimed(PcEvents(quiet.board->Events()), 0);

  SimRig rig;
  rig.Code(3);
  download(rig);
  ASSERT_EQ(rig.board->CurrentMode(), SimBoard::Mode::Running);
  rig.port.SendByte(0x41);  // the board without a program answers 0x42
  ASSERT_TRUE(rig.port.DataWaiting());
  const std::size_t from = PcEvents(rig.board->Events()).size();
  const std::uint64_t start = rig.clock.NowMs();
  download(rig);
  EXPECT_EQ(Untimed(PcEvents(rig.board->Events()), from), want);
  EXPECT_EQ(rig.clock.NowMs() - start, quiet.clock.NowMs()) << "the same pauses and waits";
  EXPECT_EQ(rig.state.ErrorCode, NoError);
  EXPECT_FALSE(rig.port.DataWaiting()) << "nothing left for the Terminal";
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(rig.board->Memory()[static_cast<std::size_t>(0x8100 + i)], rig.image.Bytes[static_cast<std::size_t>(i)]);
}

INSTANTIATE_TEST_SUITE_P(Download, LeftoverAnswer, ::testing::Values(2, 3, 4),
                         [](const auto& info) { return "protocol" + std::to_string(info.param); });

}  // namespace
}  // namespace zeph::testing
