// The terminal: typed numbers out as bytes, received bytes shown as numbers, Esc at any time.
#include "link_ui_fixture.h"

#include <gtest/gtest.h>

namespace zeph::testing {
namespace {

class Terminal : public LinkUiFixture {
 protected:
  // The board runs the loaded program (here its built-in rule: every byte b answered by b + 1).
  void StartBoard() {
    for (std::uint8_t b : {0x61, 0x81, 0x00}) link.SendByte(b);
    board->ClearEvents();
  }
  std::vector<std::uint8_t> Sent() const { return board->ReceivedBytes(); }
  // The interior of the send window (columns 2-29) and the receive window (36-79), row r.
  std::string SendRow(int r) const { return Trim(Text(2, r, 28)); }
  std::string ReceiveRow(int r) const { return Trim(Text(36, r, 44)); }
  static std::string Trim(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
  // Captures the screen just before the final Esc.
  void TypeThenCapture(const std::string& keys) {
    Keys().Type(keys).Idle(20).Then([this] {
      captured.clear();
      for (int r = 1; r <= 25; ++r) captured.push_back(Row(r));
    });
    Keys().Key(27);
  }
  std::vector<std::string> captured;
};

struct SendRow {
  const char* name;
  std::string keys;
  std::vector<std::uint8_t> sent;
};

std::ostream& operator<<(std::ostream& os, const SendRow& r) { return os << r.name; }

class TerminalSends : public Terminal, public ::testing::WithParamInterface<SendRow> {};

TEST_P(TerminalSends, Bytes) {
  StartBoard();
  Keys().Type(GetParam().keys).Key(27);
  link.RunTerminal();
  EXPECT_EQ(Sent(), GetParam().sent);
  EXPECT_EQ(ui.windows.TopWindow(), 0);
}

const SendRow SendRows[] = {
    {"sixty_five", "65\r", {0x41}},
    {"three_hundred_low_byte", "300\r", {0x2C}},
    {"two_five_six_is_zero", "256\r", {0x00}},
    {"empty_line_sends_nothing", "\r\r", {}},
    {"letters_minus_backspace_ignored", "6a-\b5\r", {0x41}},
    {"leading_zeros", "0000065\r", {0x41}},
    {"largest_number", "2147483647\r", {0xFF}},
    {"beyond_largest_sends_nothing", "2147483648\r", {}},
    {"esc_drops_the_line", "12", {}},
    {"several_lines", "1\r2\r3\r", {1, 2, 3}},
};

INSTANTIATE_TEST_SUITE_P(Link, TerminalSends, ::testing::ValuesIn(SendRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Terminal, ShowsWindowsTypedDigitsAndReceivedNumbers) {
  StartBoard();
  TypeThenCapture("12\r64\r7");
  link.RunTerminal();
  ASSERT_FALSE(captured.empty());
  EXPECT_NE(captured[3].find("Senden"), std::string::npos);
  EXPECT_NE(captured[3].find("Empfangen"), std::string::npos);
  EXPECT_EQ(Trim(captured[4].substr(1, 28)), "Bytes eingeben,  Esc = Ende");
  EXPECT_EQ(Trim(captured[5].substr(1, 28)), "12");
  EXPECT_EQ(Trim(captured[6].substr(1, 28)), "64");
  EXPECT_EQ(Trim(captured[7].substr(1, 28)), "7");
  // The board answered 13 and 65.
  EXPECT_EQ(captured[4].substr(35, 6), "13 65 ");
}

TEST_F(Terminal, ExtendedKeysAreNoDigits) {
  StartBoard();
  // Alt+B has the scan code of "0"; arrows and F1 must not type anything either.
  Keys().Key(0, 0x30).Key(0, 0x48).Key(0, 0x3B).Type("\r").Key(27);
  link.RunTerminal();
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Terminal, DigitsStopAt255) {
  StartBoard();
  TypeThenCapture(std::string(300, '1'));
  link.RunTerminal();
  std::size_t ones = 0;
  for (int r = 5; r <= 23; ++r)
    for (char c : captured[static_cast<std::size_t>(r - 1)].substr(1, 28)) ones += c == '1';
  EXPECT_EQ(ones, 255u);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Terminal, LeavesTheLinesAlone) {
  StartBoard();
  Keys().Type("5\r").Key(27);
  link.RunTerminal();
  for (const auto& e : board->Events()) EXPECT_NE(e.kind, platform::SimEvent::Kind::Lines);
  EXPECT_EQ(board->CurrentMode(), platform::SimBoard::Mode::Running);
}

TEST_F(Terminal, AbsentPortIsNamedAndNotFloodingTheWindow) {
  link.SelectComPort(1);
  TypeThenCapture("65\r");
  link.RunTerminal();
  EXPECT_EQ(Trim(captured[4].substr(35, 44)), "Schnittstelle COM1 nicht vorhanden.");
  EXPECT_EQ(Trim(captured[5].substr(35, 44)), "");
  EXPECT_EQ(Trim(captured[6].substr(35, 44)), "");
}

// COM3: a board behind a port that can be pulled out.
class PullablePort final : public platform::UartPort {
 public:
  PullablePort(platform::Clock& clock, std::shared_ptr<platform::SimBoard> b) : inner(clock, std::move(b)) {}
  void Out(std::uint8_t o, std::uint8_t v) override {
    if (!gone) inner.Out(o, v);
  }
  std::uint8_t In(std::uint8_t o) override { return gone ? 0xFF : inner.In(o); }
  void WaitLineStatus(std::uint8_t m, std::uint32_t ms) override {
    if (!gone) inner.WaitLineStatus(m, ms);
  }
  std::string Problem() override { return gone ? "/dev/ttyUSB0: Verbindung verloren" : ""; }
  platform::SimUartPort inner;
  bool gone = false;
};

TEST_F(Terminal, PortPulledOutWhileOpen) {
  auto b3 = std::make_shared<platform::SimBoard>(machine.clock);
  auto port = std::make_unique<PullablePort>(machine.clock, b3);
  PullablePort* p = port.get();
  bus.Attach(0x3E8, std::move(port));
  link.SelectComPort(3);
  for (std::uint8_t b : {0x61, 0x81, 0x00}) link.SendByte(b);
  Keys().Type("1\r").Idle(20).Then([p] { p->gone = true; });
  TypeThenCapture("2\r");
  link.RunTerminal();
  EXPECT_EQ(captured[4].substr(35, 2), "2 ");
  EXPECT_EQ(Trim(captured[5].substr(35, 44)), "Schnittstelle COM3 nicht vorhanden.");
  EXPECT_EQ(Trim(captured[6].substr(35, 44)), "/dev/ttyUSB0: Verbindung verloren");
  EXPECT_EQ(Trim(captured[7].substr(35, 44)), "");
}

}  // namespace
}  // namespace zeph::testing
