// zeph-board's full-screen monitor without a terminal: the cells of known board states, where
// a click lands, the bytes that update a terminal, the serial line's tail, and the keys on a
// board in its loader.
#include "board/engine_debug.h"
#include "board/sim_board.h"
#include "platform/clock.h"
#include "platform/keys.h"
#include "tools/zeph-board/monitor_view.h"
#include "tools/zeph-board/pty_board.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zeph::testing {
namespace {

using tools::LayoutMonitor;
using tools::MonitorState;
using tools::ViewFrame;

// An 8051 stopped at 0003 after MOV A,P3 with a breakpoint at 0005, P3.2 pulled low.
MonitorState Stopped8051() {
  MonitorState s;
  s.PtyPath = "/dev/pts/7";
  s.Processor = "8051";
  s.BoardState = "Programm steht bei 0003";
  s.Ports = {{"P1", 0x55}, {"P3", 0xFB}};
  s.Inputs = {{"P1", 8, 0xFF}, {"P3", 8, 0xFB}};
  s.SelectedInput = 1;
  s.Registers = {{"A", 0xFB, 8},   {"B", 0x34, 8},   {"PSW", 0x81, 8}, {"SP", 0x07, 8},
                 {"DPTR", 0x1234, 16}, {"R0", 0, 8}, {"R1", 1, 8},     {"R2", 2, 8},
                 {"R3", 3, 8},     {"R4", 4, 8},     {"R5", 5, 8},     {"R6", 6, 8},
                 {"R7", 0x77, 8},  {"PC", 0x0003, 16}};
  s.Pc = 0x0003;
  s.Iram.assign(128, 0);
  s.Iram[0x07] = 0x77;
  s.Iram[0x7F] = 0xAB;
  s.Sfr.assign(128, 0);
  s.Sfr[0x88 - 0x80] = 0x50;  // TCON
  s.Sfr[0x89 - 0x80] = 0x21;  // TMOD
  s.Code = {{0x0000, {0x02, 0x00, 0x03}, "LJMP 0003H"},
            {0x0003, {0xE5, 0xB0}, "MOV A,P3"},
            {0x0005, {0xF5, 0x90}, "MOV P1,A"},
            {0x0007, {0x80, 0xFA}, "SJMP 0003H"}};
  s.CodeCursor = 2;
  s.Breakpoints = {0x0005};
  s.Cycles = 1234;
  s.Seconds = 0.00134;
  s.ToBoard = {0x60, 0x00, 0x00, 0x41};
  s.FromBoard = {0x00, 0x01, 0x0A};
  return s;
}

MonitorState Running8048() {
  MonitorState s;
  s.PtyPath = "/dev/pts/3";
  s.Processor = "8048";
  s.BoardState = "Programm l\xC3\xA4uft";
  s.Running = true;
  s.Ports = {{"P1", 0x0F}, {"P2", 0xFF}, {"BUS", 0x00}};
  s.Inputs = {{"P1", 8, 0xFF}, {"P2", 8, 0xFF}, {"T0", 1, 1}, {"T1", 1, 0}, {"INT", 1, 1}};
  s.SelectedInput = 3;
  s.Registers = {{"A", 0x0F, 8},  {"PSW", 0x88, 8}, {"R0", 0, 8}, {"R1", 0, 8}, {"R2", 0, 8},
                 {"R3", 0, 8},    {"R4", 0, 8},     {"R5", 0, 8}, {"R6", 0, 8}, {"R7", 0, 8},
                 {"PC", 0x012, 12}, {"F0", 1, 1},   {"F1", 0, 1}, {"T", 0x42, 8}};
  s.Pc = 0x012;
  return s;
}

struct LayoutCase {
  const char* Name;
  MonitorState (*State)();
  int Rows, Cols;
  std::vector<std::pair<int, std::string>> RowTexts;  // whole rows as shown
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, RowsShowTheState) {
  const LayoutCase& c = GetParam();
  const ViewFrame f = LayoutMonitor(c.State(), c.Rows, c.Cols);
  ASSERT_EQ(f.Rows(), c.Rows);
  ASSERT_EQ(f.Cols(), c.Cols);
  for (const auto& [row, text] : c.RowTexts) EXPECT_EQ(f.RowText(row), text) << "row " << row;
}

INSTANTIATE_TEST_SUITE_P(
    Monitor, LayoutTest,
    ::testing::Values(
        LayoutCase{"Stopped8051At80x25", Stopped8051, 25, 80,
                   {{0, "/dev/pts/7  8051  Programm steht bei 0003                "
                        "Zyklen 1234  0.001340 s"},
                    {1, "Ports   76543210  A FB  B 34  SP 07  DPTR 1234 "
                        "  0000 02 00 03 LJMP 0003H"},
                    {2, "P1  $55 \xE2\x97\x8B\xE2\x97\x8F\xE2\x97\x8B\xE2\x97\x8F\xE2\x97\x8B"
                        "\xE2\x97\x8F\xE2\x97\x8B\xE2\x97\x8F  PC 0003"
                        "                       >0003 E5 B0    MOV A,P3"},
                    {3, "P3  $FB \xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F"
                        "\xE2\x96\xBC\xE2\x97\x8F\xE2\x97\x8F  PSW 81 CY ac f0 rs1 rs0 ov P"
                        " * 0005 F5 90    MOV P1,A"},
                    {4, "                  R0 00 R1 01 R2 02 R3 03"
                        "        0007 80 FA    SJMP 0003H"},
                    {5, "                  R4 04 R5 05 R6 06 R7 77"},
                    {7, "00 00000000 00000077 00000000 00000000 RAM"},
                    {14, "70 00000000 00000000 00000000 000000AB"},
                    {15, "SFR       P0    00  P1    00  P2    00  P3    00  PCON  00  "
                         "TCON  50  TMOD  21"},
                    {19, "Haltepunkte: 0005"},
                    {20, "zum Board 60 00 00 41" + std::string(38, ' ') +
                             "`\xC2\xB7\xC2\xB7" "A"},
                    {21, "vom Board 00 01 0A" + std::string(41, ' ') +
                             "\xC2\xB7\xC2\xB7\xC2\xB7"},
                    {23, "r Lauf/Halt  s Schritt  n Schritt \xC3\xBC" "ber  b Haltepunkt  "
                         "h Haltepunkt bei Adresse"}}},
        LayoutCase{"Running8048", Running8048, 25, 80,
                   {{1, "Ports   76543210  A 0F  PC 012  F0 1  F1 0     Code: r h\xC3\xA4lt an"},
                    {2, "P1  $0F \xE2\x97\x8B\xE2\x97\x8B\xE2\x97\x8B\xE2\x97\x8B\xE2\x97\x8F"
                        "\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F  T 42"},
                    {3, "P2  $FF \xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F"
                        "\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F  PSW 88 CY ac f0 bs"},
                    {5, "T0 \xE2\x97\x8F T1 \xE2\x96\xBC INT \xE2\x97\x8F   R4 00 R5 00 R6 00 R7 00"},
                    {15, ""},
                    {19, "Haltepunkte: keine"}}},
        LayoutCase{"TooSmall", Stopped8051, 24, 80,
                   {{0, "zeph-board: das Fenster ist zu klein,"},
                    {1, "es braucht mindestens 80 x 25."}}},
        LayoutCase{"LargerKeepsTheLayout", Stopped8051, 40, 120,
                   {{19, "Haltepunkte: 0005"}, {30, ""}}}),
    [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.Name); });

TEST(MonitorLayout, CursorLineAndSelectedPortStandOut) {
  const ViewFrame f = LayoutMonitor(Stopped8051(), 25, 80);
  EXPECT_EQ(f.At(3, 47).Look, tools::look::Reverse);   // the cursor's code line
  EXPECT_EQ(f.At(3, 79).Look, tools::look::Reverse);
  EXPECT_EQ(f.At(2, 47).Look, tools::look::Plain);
  EXPECT_EQ(f.At(3, 0).Look, tools::look::Reverse);    // P3, the port the digits toggle
  EXPECT_EQ(f.At(2, 0).Look, tools::look::Plain);
  EXPECT_EQ(f.At(24, 79).Look, tools::look::Reverse);  // the help line
}

TEST(MonitorLayout, TheLampUnderAClickIsTheOneShown) {
  const MonitorState s = Stopped8051();
  const ViewFrame f = LayoutMonitor(s, 25, 80);
  // P3.2 is the pulled-down lamp on row 3.
  int pulledCol = -1;
  for (int c = 0; c < 20; ++c)
    if (f.At(3, c).Ch == U'\u25BC') pulledCol = c;
  ASSERT_GE(pulledCol, 0);
  int input = -1, bit = -1;
  ASSERT_TRUE(tools::MonitorPinAt(s, 3, pulledCol, input, bit));
  EXPECT_EQ(std::string(s.Inputs[static_cast<std::size_t>(input)].Name), "P3");
  EXPECT_EQ(bit, 2);
  EXPECT_FALSE(tools::MonitorPinAt(s, 3, 2, input, bit));   // the port's name
  EXPECT_FALSE(tools::MonitorPinAt(s, 1, 10, input, bit));  // the bit numbers
  EXPECT_FALSE(tools::MonitorPinAt(s, 4, 10, input, bit));  // below the ports

  const MonitorState l = Running8048();
  const ViewFrame g = LayoutMonitor(l, 25, 80);
  for (int c = 0; c < 20; ++c) {
    if (g.At(5, c).Ch != U'\u25CF' && g.At(5, c).Ch != U'\u25BC') continue;
    ASSERT_TRUE(tools::MonitorPinAt(l, 5, c, input, bit)) << "column " << c;
    EXPECT_EQ(bit, 0);
  }
  ASSERT_TRUE(tools::MonitorPinAt(l, 5, 8, input, bit));
  EXPECT_EQ(std::string(l.Inputs[static_cast<std::size_t>(input)].Name), "T1");
  EXPECT_EQ(tools::MonitorCodeLineAt(Stopped8051(), 4, 50), 3);
  EXPECT_EQ(tools::MonitorCodeLineAt(Stopped8051(), 5, 50), -1);  // past the code
}

// ---------------------------------------------------------------------------------------------

TEST(FrameUpdate, SendsOnlyTheChangedRuns) {
  ViewFrame a(25, 80);
  a.Put(3, 10, "abc");
  ViewFrame b = a;
  EXPECT_EQ(tools::FrameUpdate(a, b), "");
  b.Put(3, 11, "X");
  b.Put(20, 70, "\xE2\x97\x8F", tools::look::Reverse);
  EXPECT_EQ(tools::FrameUpdate(a, b),
            "\x1b[4;12H\x1b[0mX\x1b[21;71H\x1b[0;7m\xE2\x97\x8F\x1b[0m");
  // Two changes close together are one run, written over what lies between.
  ViewFrame c = a;
  c.Put(3, 10, "A");
  c.Put(3, 12, "C");
  EXPECT_EQ(tools::FrameUpdate(a, c), "\x1b[4;11H\x1b[0mAbC");
}

TEST(FrameUpdate, ANewSizeClearsAndNeverWritesTheLastCell) {
  ViewFrame b(25, 80);
  b.Put(0, 0, "zeph");
  b.Put(24, 0, std::string(80, 'h'));
  const std::string out = tools::FrameUpdate(ViewFrame(), b);
  EXPECT_EQ(out.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u);
  EXPECT_NE(out.find("\x1b[1;1Hzeph"), std::string::npos);
  EXPECT_NE(out.find("\x1b[25;1H" + std::string(79, 'h')), std::string::npos);
  EXPECT_EQ(out.find(std::string(80, 'h')), std::string::npos);
}

// A terminal reports any size up to 65535 x 65535: the view is laid out and drawn at the
// largest as at a usual one, without a frame of every one of those cells.
TEST(FrameUpdate, TheLargestTerminalSizeIsDrawnAsTheViewNeedsIt) {
  const struct {
    const char* Name;
    int Rows, Cols;
  } sizes[] = {{"one cell", 1, 1}, {"one row", 1, 200}, {"the least", 25, 80},
               {"largest", 65535, 65535}, {"tall and narrow", 65535, 80}};
  for (const auto& size : sizes) {
    ViewFrame f;
    ASSERT_NO_THROW(f = tools::LayoutMonitor(Stopped8051(), size.Rows, size.Cols)) << size.Name;
    EXPECT_LE(std::size_t(f.Rows()) * std::size_t(f.Cols()), std::size_t{1} << 22) << size.Name;
    EXPECT_EQ(f.RowText(0).empty(), false) << size.Name;
    const std::string out = tools::FrameUpdate(ViewFrame(), f);
    EXPECT_LE(out.size(), std::size_t{64} << 20) << size.Name;
  }
}

// ---------------------------------------------------------------------------------------------

board::SimEvent Ev(board::SimEvent::Kind k, std::uint8_t v) { return {k, v, 0}; }

TEST(SerialTail, KeepsTheLastBytesEachWayAcrossDroppedEvents) {
  using K = board::SimEvent::Kind;
  tools::SerialTail tail;
  std::vector<board::SimEvent> log;
  for (int i = 0; i < 20; ++i) log.push_back(Ev(K::FromPc, static_cast<std::uint8_t>(i)));
  log.push_back(Ev(K::Lines, 2));
  log.push_back(Ev(K::ToPc, 0xAA));
  tail.Update(log, 0);
  ASSERT_EQ(tail.ToBoard().size(), tools::SerialTail::Keep);
  EXPECT_EQ(tail.ToBoard().front(), 4);
  EXPECT_EQ(tail.ToBoard().back(), 19);
  ASSERT_EQ(tail.FromBoard().size(), 1u);
  // The board's log drops its older half and grows on: only the new events count.
  std::vector<board::SimEvent> later(log.begin() + 11, log.end());
  later.push_back(Ev(K::ToPc, 0xBB));
  tail.Update(later, 11);
  ASSERT_EQ(tail.FromBoard().size(), 2u);
  EXPECT_EQ(tail.FromBoard().back(), 0xBB);
  EXPECT_EQ(tail.ToBoard().back(), 19);
  // A cleared log starts over.
  tail.Update({Ev(K::FromPc, 0x61)}, 0);
  EXPECT_EQ(tail.ToBoard().back(), 0x61);
}

// ---------------------------------------------------------------------------------------------

// Until the view's worker has done what it was asked (at most 5 s).
void WaitIdle(tools::MonitorView& view) {
  for (int i = 0; i < 500 && view.Busy(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(view.Busy());
}

class MonitorKeys : public ::testing::Test {
 protected:
  platform::RealClock clock;
  tools::PtyBoard board{clock, board::SimBoardSettings{}, board::S51Options{}};
  tools::MonitorView view{board, "8051"};

  std::uint8_t Levels(const char* name) {
    for (const board::InputReading& in : board.Engine().Inputs())
      if (std::string(in.Name) == name) return in.Levels;
    ADD_FAILURE() << "no input " << name;
    return 0;
  }
  void Keys(const std::string& keys) {
    for (char c : keys) EXPECT_TRUE(view.Key({static_cast<std::uint8_t>(c), 0}));
    WaitIdle(view);
    view.Gather();
  }
};

TEST_F(MonitorKeys, DigitsToggleThePinsOfTheSelectedPort) {
  view.Gather();
  Keys("\t2");  // P3, pin 2
  EXPECT_EQ(Levels("P3"), 0xFB);
  EXPECT_EQ(Levels("P1"), 0xFF);
  Keys("27");
  EXPECT_EQ(Levels("P3"), 0x7F);
  Keys("\t0");  // round to P1
  EXPECT_EQ(Levels("P1"), 0xFE);
  Keys("8");    // no such pin: nothing
  EXPECT_EQ(Levels("P1"), 0xFE);
}

TEST_F(MonitorKeys, AClickOnALampTogglesItsPin) {
  const MonitorState s = view.Gather();
  const ViewFrame f = LayoutMonitor(s, 25, 80);
  platform::MouseReport press;
  press.What = platform::MouseReport::Kind::Press;
  press.Button = 0;
  view.Mouse(press, 3, 8 + 7 - 3);  // P3.3
  EXPECT_EQ(Levels("P3"), 0xF7);
  const ViewFrame g = LayoutMonitor(view.Gather(), 25, 80);
  EXPECT_EQ(g.At(3, 12).Ch, U'\u25BC');
  EXPECT_EQ(f.At(3, 12).Ch, U'\u25CF');
  platform::MouseReport release = press;
  release.What = platform::MouseReport::Kind::Release;
  view.Mouse(release, 3, 12);  // a release is no second click
  EXPECT_EQ(Levels("P3"), 0xF7);
  press.Button = 2;
  view.Mouse(press, 3, 12);
  EXPECT_EQ(Levels("P3"), 0xF7);
}

TEST_F(MonitorKeys, ATypedAddressTogglesABreakpointAndQuitEnds) {
  view.Gather();
  Keys("h1f");
  EXPECT_NE(LayoutMonitor(view.Gather(), 25, 80).RowText(22).find("1F_"), std::string::npos);
  Keys("\r");
  EXPECT_EQ(board.Engine().Debugger()->Breakpoints(), std::vector<std::uint16_t>{0x001F});
  EXPECT_EQ(LayoutMonitor(view.Gather(), 25, 80).RowText(19), "Haltepunkte: 001F");
  Keys("hz");  // not a hex digit: ignored
  Keys(std::string(1, '\x1b'));
  EXPECT_EQ(board.Engine().Debugger()->Breakpoints().size(), 1u);
  Keys("H1F\r");
  EXPECT_TRUE(board.Engine().Debugger()->Breakpoints().empty());
  EXPECT_FALSE(view.Key({'q', 0}));
  EXPECT_FALSE(view.Key({platform::Ctrl('C'), 0}));
}


// The 8048 engine behind the keys: stop, a breakpoint typed in, step over a call and into it,
// the cursor moved and a breakpoint at its line.
class Monitor8048 : public ::testing::Test {
 protected:
  static board::SimBoardSettings Settings() {
    board::SimBoardSettings s;
    s.Is8048 = true;
    return s;
  }
  platform::RealClock clock;
  tools::PtyBoard board{clock, Settings(), board::S51Options{}};
  tools::MonitorView view{board, "8048"};

  void SetUp() override {
    board.Engine().SetProcessor([] { return std::string("8048"); });
    // 0000 IN A,P1; OUTL P2,A; CALL 0010; JMP 0000 / 0010 INC A; RET
    const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> code = {
        {0x0000, {0x09, 0x3A, 0x14, 0x10, 0x04, 0x00}}, {0x0010, {0x17, 0x83}}};
    for (const auto& [at, bytes] : code) {
      Send({0x60, static_cast<std::uint8_t>(at >> 8), static_cast<std::uint8_t>(at)});
      for (std::uint8_t b : bytes) Send({0x01, b});
      Send({0x00});
    }
    Send({0x61, 0x00, 0x00});
  }
  void Send(const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t b : bytes) board.Board().ReceiveFromPc(b);
  }
  void Key(char c) { EXPECT_TRUE(view.Key({static_cast<std::uint8_t>(c), 0})); }
  void Scan(std::uint8_t scan) { EXPECT_TRUE(view.Key({0, scan})); }
  // Gathers until `done` holds for the state (at most 5 s).
  MonitorState Until(const std::function<bool(const MonitorState&)>& done) {
    MonitorState s;
    for (int i = 0; i < 500; ++i) {
      s = view.Gather();
      if (done(s)) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "waited in vain; state: " << s.BoardState;
    return s;
  }
  static std::function<bool(const MonitorState&)> StoppedAt(std::uint16_t pc) {
    return [pc](const MonitorState& s) {
      return s.Pc == pc && s.BoardState.find("steht") != std::string::npos;
    };
  }
  // The state once the worker has done what the keys asked and looked at the program again.
  MonitorState Settled() {
    WaitIdle(view);
    view.Gather();
    WaitIdle(view);
    return view.Gather();
  }
};

TEST_F(Monitor8048, StopStepAndBreakpointsByKeys) {
  Until([](const MonitorState& s) { return s.BoardState.find("l\xC3\xA4uft") != std::string::npos; });
  for (char c : std::string("h0002\r")) Key(c);
  MonitorState s = Until(StoppedAt(0x0002));
  EXPECT_EQ(s.Breakpoints, std::vector<std::uint16_t>{0x0002});
  EXPECT_EQ(s.Code[static_cast<std::size_t>(s.CodeCursor)].Address, 0x0002);
  ASSERT_NE(LayoutMonitor(s, 25, 80).RowText(1 + s.CodeCursor).find("*>0002"), std::string::npos);

  Key('n');  // over the call
  Until(StoppedAt(0x0004));
  Key('s');
  Until(StoppedAt(0x0000));
  Key('s');
  Key('s');
  Until(StoppedAt(0x0002));
  Key('s');  // into it
  s = Until(StoppedAt(0x0010));
  EXPECT_NE(LayoutMonitor(s, 25, 80).RowText(1 + s.CodeCursor).find(">0010"), std::string::npos);

  Scan(platform::scan::Down);
  s = Settled();
  EXPECT_EQ(s.Code[static_cast<std::size_t>(s.CodeCursor)].Address, 0x0011);
  EXPECT_EQ(s.Pc, 0x0010);
  Key('b');
  WaitIdle(view);
  EXPECT_EQ(board.Engine().Debugger()->Breakpoints(), (std::vector<std::uint16_t>{0x0002, 0x0011}));
  Scan(platform::scan::Up);
  Scan(platform::scan::Up);
  s = Settled();
  ASSERT_GE(s.CodeCursor, 0);
  EXPECT_LT(s.Code[static_cast<std::size_t>(s.CodeCursor)].Address, 0x0010);
  Scan(platform::scan::Home);  // back to the PC
  s = Settled();
  EXPECT_EQ(s.Code[static_cast<std::size_t>(s.CodeCursor)].Address, 0x0010);
  Key('r');  // on to the breakpoint at the RET
  Until([](const MonitorState& m) {
    return StoppedAt(0x0011)(m) && m.Message == "Haltepunkt 0011 erreicht";
  });
  Key('x');  // reset: the loader, the breakpoints kept
  s = Until([](const MonitorState& m) { return m.BoardState == "Lader wartet"; });
  EXPECT_EQ(s.Breakpoints, (std::vector<std::uint16_t>{0x0002, 0x0011}));
  EXPECT_TRUE(s.Registers.empty());
}

}  // namespace
}  // namespace zeph::testing
