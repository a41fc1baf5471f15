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
    Keys().Key(key::Esc);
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
  Keys().Type(GetParam().keys).Key(key::Esc);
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

// F2 goes from decimal to hexadecimal to characters and back; each byte shows in the view
// chosen when it arrived. In the character view a byte that is no printable ASCII shows as
// its two hex digits in another colour.
TEST_F(Terminal, F2CyclesDecimalHexAndCharacters) {
  StartBoard();
  const platform::RawKey f2{0, scan::F2};
  std::string frames[4];
  auto frame = [this](std::string& into) { return [this, &into] { into = Text(36, 24, 44); }; };
  Keys().Then(frame(frames[0])).Type("64\r").Idle(20).Key(f2.Char, f2.Scan).Idle(1).Then(frame(frames[1]));
  Keys().Type("64\r").Idle(20).Key(f2.Char, f2.Scan).Idle(1).Then(frame(frames[2]));
  Keys().Type("64\r").Idle(20).Type("12\r").Idle(20).Type("31\r").Idle(20).Key(f2.Char, f2.Scan).Idle(1);
  Keys().Then(frame(frames[3])).Type("64\r");
  TypeThenCapture("");
  link.RunTerminal();
  ASSERT_FALSE(captured.empty());
  // 65 in decimal, 41 in hex, then A, 0D (13) and a blank (32) as characters, 65 again.
  EXPECT_EQ(captured[4].substr(35, 15), "65 41 A0D 65   ");
  EXPECT_NE(frames[0].find("F2: dezimal"), std::string::npos) << frames[0];
  EXPECT_NE(frames[1].find("F2: hexadezimal"), std::string::npos) << frames[1];
  EXPECT_NE(frames[2].find("F2: Zeichen"), std::string::npos) << frames[2];
  EXPECT_NE(frames[3].find("F2: dezimal"), std::string::npos) << frames[3];
  EXPECT_EQ(frames[3].find("hexadezimal"), std::string::npos) << "a shorter name leaves no rest behind";
}

TEST_F(Terminal, CharacterViewMarksBytesItCannotShow) {
  StartBoard();
  Keys().Key(0, scan::F2).Key(0, scan::F2).Type("64\r").Idle(20).Type("12\r").Idle(20);
  Keys().Then([this] {
    EXPECT_EQ(Text(36, 5, 3), "A0D");
    auto Attr = [this](int c, int r) { return ui.screen.At(c, r).Attr; };
    const std::uint8_t plain = Attr(36, 5);
    EXPECT_NE(Attr(37, 5), plain);
    EXPECT_EQ(Attr(38, 5), Attr(37, 5));
    EXPECT_EQ(Attr(37, 5) & 0xF0, plain & 0xF0) << "same background";
  });
  Keys().Key(key::Esc);
  link.RunTerminal();
}

TEST_F(Terminal, ViewHoldsForTheRun) {
  StartBoard();
  Keys().Key(0, scan::F2).Key(0, scan::F2).Key(key::Esc);
  link.RunTerminal();
  TypeThenCapture("64\r");
  link.RunTerminal();
  ASSERT_FALSE(captured.empty());
  EXPECT_EQ(captured[4].substr(35, 2), "A ");
  EXPECT_NE(captured[23].find("F2: Zeichen"), std::string::npos);
}

// A receive line holds 44 columns: 10, ten times 100 and 5 fill it exactly (the 5 in the last
// column, no blank after it moves to the next line); a 3-digit number that would start in the
// last column goes to the next line whole.
TEST_F(Terminal, NumbersAreNeverBrokenAtTheRightEdge) {
  StartBoard();
  std::string keys = "9\r";
  for (int i = 0; i < 10; ++i) keys += "99\r";
  keys += "4\r64\r9\r";
  for (int i = 0; i < 11; ++i) keys += "99\r";
  std::string rows[3];
  // Time passes after the last line, so that every answer has come in.
  Keys().Type(keys).Idle(50, 10).Then([&] {
    for (int r = 0; r < 3; ++r) rows[r] = Trim(Text(36, 5 + r, 44));
  });
  Keys().Key(key::Esc);
  link.RunTerminal();
  std::string full = "10";
  for (int i = 0; i < 10; ++i) full += " 100";
  full += " 5";
  ASSERT_EQ(full.size(), 44u);
  EXPECT_EQ(rows[0], full);
  std::string next = "65 10";
  for (int i = 0; i < 9; ++i) next += " 100";
  EXPECT_EQ(rows[1], next);
  EXPECT_EQ(rows[2], "100 100");
}

TEST_F(Terminal, ExtendedKeysAreNoDigits) {
  constexpr std::uint8_t AltB = 0x30;  // comes as character 0 with B's scan code
  StartBoard();
  // Alt+B has the scan code of "0"; arrows and F1 must not type anything either.
  Keys().Key(0, AltB).Key(0, scan::Up).Key(0, scan::F1).Type("\r").Key(key::Esc);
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
  Keys().Type("5\r").Key(key::Esc);
  link.RunTerminal();
  for (const auto& e : board->Events()) EXPECT_NE(e.kind, board::SimEvent::Kind::Lines);
  EXPECT_EQ(board->CurrentMode(), board::SimBoard::Mode::Running);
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
  PullablePort(platform::Clock& clock, std::shared_ptr<board::SimBoard> b) : inner(clock, std::move(b)) {}
  void Out(std::uint8_t o, std::uint8_t v) override {
    if (!gone) inner.Out(o, v);
  }
  std::uint8_t In(std::uint8_t o) override { return gone ? 0xFF : inner.In(o); }
  void WaitLineStatus(std::uint8_t m, std::uint32_t ms) override {
    if (!gone) inner.WaitLineStatus(m, ms);
  }
  std::string Problem() override { return gone ? "/dev/ttyUSB0: Verbindung verloren" : ""; }
  board::SimUartPort inner;
  bool gone = false;
};

TEST_F(Terminal, PortPulledOutWhileOpen) {
  auto b3 = std::make_shared<board::SimBoard>(machine.clock);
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

// COM4: a UART that is there, but whose transmitter never has room (a line that does not send).
class StuckPort final : public platform::UartPort {
 public:
  void Out(std::uint8_t, std::uint8_t) override {}
  std::uint8_t In(std::uint8_t o) override { return o == platform::uart::ModemStatus ? 0x30 : 0x00; }
};

TEST_F(Terminal, AByteTheLineDoesNotTakeIsSaid) {
  bus.Attach(0x2E8, std::make_unique<StuckPort>());
  link.SelectComPort(4);
  // Enough looks at the keyboard for the line's stall time to pass before the Esc.
  Keys().Type("65\r").Idle(400);
  std::string said;
  Keys().Then([&] { said = SendRow(7); }).Key(key::Esc);
  link.RunTerminal();
  EXPECT_EQ(said, "Schnittstelle sendet nicht.");
  EXPECT_EQ(ui.windows.TopWindow(), 0);
}

}  // namespace
}  // namespace zeph::testing
