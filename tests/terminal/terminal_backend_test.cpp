// The backend against a pseudo-terminal: what it sends for a frame, what reaches the key ring
// from typed bytes, and how it leaves the terminal.
#include "platform/terminal/terminal_backend.h"

#include "pty_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <sys/wait.h>

namespace zeph::platform {
namespace {

using testing::Pty;

constexpr char kAltOn[] = "\x1b[?1049h";
constexpr char kAltOff[] = "\x1b[?1049l";
constexpr char kMouseOn[] = "\x1b[?1003h";
constexpr char kMouseOff[] = "\x1b[?1003l";

bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Some attribute sequence (ESC [ ... m) of `out` carries the parameters `code` (e.g. "97" or
// "38;5;15"); several attributes may share one sequence.
bool HasSgr(const std::string& out, const std::string& code) {
  for (std::size_t p = out.find("\x1b["); p != std::string::npos; p = out.find("\x1b[", p + 1)) {
    const std::size_t m = out.find_first_not_of("0123456789;", p + 2);
    if (m == std::string::npos || out[m] != 'm') continue;
    const std::string params = ";" + out.substr(p + 2, m - p - 2) + ";";
    if (params.find(";" + code + ";") != std::string::npos) return true;
  }
  return false;
}

// `text` follows the cursor positioning `at` with at most colour changes in between.
bool DrawnAt(const std::string& out, const std::string& at, const std::string& text) {
  const std::size_t p = out.find(at);
  if (p == std::string::npos) return false;
  const std::size_t t = out.find(text, p + at.size());
  return t != std::string::npos && t - (p + at.size()) <= 24;
}

TerminalOptions OptionsFor(const Pty& pty, const char* term = "xterm-256color") {
  TerminalOptions o;
  o.InFd = pty.Slave();
  o.OutFd = pty.Slave();
  o.TermName = term;
  o.RestoreOnSignals = false;
  return o;
}

ScreenBuffer Desktop() {
  ScreenBuffer s;
  for (Cell& c : s.Cells()) c = Cell{' ', 0x17};
  const std::string bar = "File       Edit       Compile";
  for (std::size_t i = 0; i < bar.size(); ++i) s.At(static_cast<int>(i) + 3, 2) = Cell{static_cast<std::uint8_t>(bar[i]), 0x30};
  s.At(1, 1) = Cell{0xC9, 0x3E};
  s.At(80, 25) = Cell{'Z', 0x17};
  return s;
}

// Pumps until `n` keys are in the ring or a second has passed.
std::vector<RawKey> ReadKeys(TerminalBackend& t, std::size_t n) {
  KeyRing ring;
  std::vector<RawKey> keys;
  for (int i = 0; i < 20 && keys.size() < n; ++i) {
    t.Pump(ring, 50);
    RawKey k;
    while (ring.Pop(k)) keys.push_back(k);
  }
  return keys;
}

class TerminalOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.Ok());
    unsetenv("NO_COLOR");
    pty_.StartReading();
  }
  Pty pty_;
};

TEST_F(TerminalOnPty, RunsOnTheAlternateScreenAndPutsTheTerminalBack) {
  termios before{};
  tcgetattr(pty_.Slave(), &before);
  {
    TerminalBackend t(OptionsFor(pty_));
    const std::string start = pty_.TakeOutput();
    EXPECT_TRUE(Contains(start, kAltOn));
    EXPECT_TRUE(Contains(start, kMouseOn));
    termios running{};
    tcgetattr(pty_.Slave(), &running);
    EXPECT_EQ(running.c_lflag & (ISIG | ICANON | ECHO | IEXTEN), 0u) << "keys could become signals";
    EXPECT_EQ(running.c_iflag & (IXON | IXOFF | ICRNL | BRKINT), 0u) << "^S/^Q would be flow control";
  }
  const std::string end = pty_.TakeOutput();
  EXPECT_TRUE(Contains(end, kAltOff));
  EXPECT_TRUE(Contains(end, kMouseOff));
  termios after{};
  tcgetattr(pty_.Slave(), &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST_F(TerminalOnPty, ControlKeysArriveAsKeys) {
  TerminalBackend t(OptionsFor(pty_));
  pty_.Type("\x03\x13\x11\x1a\x1c\r\x7f\x1b[A\xc3\xa4");
  const auto keys = ReadKeys(t, 9);
  ASSERT_EQ(keys.size(), 9u);
  const std::uint8_t chars[] = {3, 0x13, 0x11, 0x1A, 0x1C, 13, 8, 0, 0x84};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(keys[i].Char, chars[i]) << "key " << i;
  EXPECT_EQ(keys[7].Scan, 0x48);
}

TEST_F(TerminalOnPty, LoneEscArrivesWithinOneWait) {
  TerminalBackend t(OptionsFor(pty_));
  pty_.Type("\x1b");
  KeyRing ring;
  t.Pump(ring, 500);
  RawKey k;
  ASSERT_TRUE(ring.Pop(k));
  EXPECT_EQ(k.Char, 27);
}

TEST_F(TerminalOnPty, KeysBeyondTheRingWaitInsteadOfBeingLost) {
  TerminalBackend t(OptionsFor(pty_));
  const std::string typed(40, 'x');
  pty_.Type(typed);
  KeyRing ring;
  std::size_t got = 0;
  for (int i = 0; i < 40 && got < typed.size(); ++i) {
    t.Pump(ring, 20);
    RawKey k;
    while (ring.Pop(k)) ++got;  // the program reads a few, the rest must still come
  }
  EXPECT_EQ(got, typed.size());
}

TEST_F(TerminalOnPty, SendsOnlyWhatChanged) {
  TerminalBackend t(OptionsFor(pty_));
  pty_.TakeOutput();
  ScreenBuffer s = Desktop();
  t.Present(s);
  const std::string full = pty_.TakeOutput();
  EXPECT_TRUE(Contains(full, "File")) << "first frame lacks the bar";
  EXPECT_TRUE(Contains(full, "\xe2\x95\x94")) << "0xC9 not drawn as its box corner";
  EXPECT_TRUE(Contains(full, "Z")) << "the bottom right cell was left out";

  t.Present(s);
  EXPECT_EQ(pty_.TakeOutput().size(), 0u) << "an unchanged frame was sent again";

  s.At(40, 12) = Cell{0x84, 0x17};
  t.Present(s);
  const std::string one = pty_.TakeOutput();
  EXPECT_TRUE(Contains(one, "\xc3\xa4"));
  EXPECT_LT(one.size(), 48u) << "one changed cell cost " << one.size() << " bytes";
}

// A window of distinct text rows (screen rows 6 to 22, columns 2 to 76) inside a frame.
ScreenBuffer TextWindow(int first) {
  ScreenBuffer s = Desktop();
  for (int r = 6; r <= 22; ++r) {
    s.At(1, r) = Cell{0xBA, 0x0F};
    s.At(80, r) = Cell{0xBA, 0x0F};
    const int n = first + r - 6;
    char line[80];
    std::snprintf(line, sizeof line, "L%03d  MOVE %d TO PORT %d  ; some words of a comment", n, n * 7 % 100, n % 8);
    for (int c = 2; c <= 79; ++c) s.At(c, r) = Cell{' ', 0x0B};
    for (int i = 0; line[i] != 0; ++i) s.At(2 + i, r) = Cell{static_cast<std::uint8_t>(line[i]), 0x0B};
  }
  return s;
}

ScreenBuffer Inserted(ScreenBuffer s, int row, int col, char ch) {
  for (int c = 76; c > col; --c) s.At(c, row) = s.At(c - 1, row);
  s.At(col, row) = Cell{static_cast<std::uint8_t>(ch), 0x0B};
  return s;
}

ScreenBuffer Deleted(ScreenBuffer s, int row, int col) {
  for (int c = col; c < 76; ++c) s.At(c, row) = s.At(c + 1, row);
  s.At(76, row) = Cell{' ', 0x0B};
  return s;
}

// The text window gone: everything below the bar is the desktop's blank again.
ScreenBuffer ClosedWindow() {
  ScreenBuffer s = TextWindow(10);
  for (int r = 6; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) s.At(c, r) = Cell{' ', 0x17};
  return s;
}

ScreenBuffer CursorAt(ScreenBuffer s, int row, int col) {
  s.Cursor.Row = row;
  s.Cursor.Col = col;
  return s;
}

struct ChangeCase {
  const char* name;
  ScreenBuffer next;
  int moved;             // the hint: rows 6..22 moved up by this (0: no hint)
  const char* expected;  // a sequence the frame must use
  std::size_t most;      // bytes the frame may cost at most
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }
class FrameChange : public ::testing::TestWithParam<ChangeCase> {};

// The terminal's own scrolling, insert and delete where they save bytes: one new row instead
// of seventeen, one cell instead of the rest of the line.
TEST_P(FrameChange, UsesTheTerminalsOwnMoves) {
  const ChangeCase& c = GetParam();
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  unsetenv("NO_COLOR");
  pty.StartReading();
  TerminalBackend t(OptionsFor(pty));
  t.Present(TextWindow(10));
  pty.TakeOutput();
  if (c.moved != 0) t.RowsMoved(6, 22, 2, 76, c.moved);
  t.Present(c.next);
  const std::string out = pty.TakeOutput();
  EXPECT_TRUE(Contains(out, c.expected)) << ::testing::PrintToString(out);
  EXPECT_LE(out.size(), c.most) << ::testing::PrintToString(out);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, FrameChange,
    ::testing::Values(ChangeCase{"scrolled_up", TextWindow(11), 1, "\x1b[6;22r", 110},
                      ChangeCase{"scrolled_down", TextWindow(9), -1, "\x1b[1T", 110},
                      ChangeCase{"scrolled_up_three", TextWindow(13), 3, "\x1b[3S", 300},
                      ChangeCase{"typed", Inserted(TextWindow(10), 12, 20, 'x'), 0, "\x1b[1@", 40},
                      ChangeCase{"deleted", Deleted(TextWindow(10), 12, 20), 0, "\x1b[1P", 40},
                      ChangeCase{"closed_to_the_bottom", ClosedWindow(), 0, "\x1b[J", 24},
                      ChangeCase{"cursor_down_a_column", CursorAt(TextWindow(10), 12, 1), 0, "\x1b[12d", 5}),
    [](const auto& info) { return std::string(info.param.name); });

// Leaving sends the colour reset, the normal cursor and the whole terminal as the scroll
// region once each.
TEST_F(TerminalOnPty, LeavingSendsEachResetOnce) {
  {
    TerminalBackend t(OptionsFor(pty_));
    t.Present(TextWindow(10));
    t.RowsMoved(6, 22, 2, 76, 1);
    t.Present(TextWindow(11));
    pty_.TakeOutput();
  }
  const std::string end = pty_.TakeOutput();
  auto count = [&](const std::string& part) {
    int n = 0;
    for (std::size_t p = end.find(part); p != std::string::npos; p = end.find(part, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("\x1b[r"), 1) << ::testing::PrintToString(end);
  EXPECT_LE(count("\x1b[?25h"), 1) << ::testing::PrintToString(end);
  EXPECT_LE(count("\x1b[m"), 1) << ::testing::PrintToString(end);
  EXPECT_TRUE(Contains(end, kAltOff));
}

TEST_F(TerminalOnPty, AHintThatDoesNotFitScrollsNothing) {
  TerminalBackend t(OptionsFor(pty_));
  t.Present(TextWindow(10));
  pty_.TakeOutput();
  ScreenBuffer next = TextWindow(10);
  next.At(5, 12) = Cell{'#', 0x0B};
  t.RowsMoved(6, 22, 2, 76, 1);
  t.Present(next);
  const std::string out = pty_.TakeOutput();
  EXPECT_FALSE(Contains(out, "\x1b[6;22r")) << ::testing::PrintToString(out);
  EXPECT_TRUE(Contains(out, "#"));
}

TEST_F(TerminalOnPty, BellCellIsNeverAGlyphNorASound) {
  TerminalBackend t(OptionsFor(pty_));
  ScreenBuffer s = Desktop();
  s.At(10, 10) = Cell{0x07, 0x07};
  t.Present(s);
  const std::string out = pty_.TakeOutput();
  EXPECT_FALSE(Contains(out, "\x07"));
  EXPECT_FALSE(Contains(out, "\xe2\x80\xa2"));
  t.Bell();
  EXPECT_TRUE(Contains(pty_.TakeOutput(), "\x07")) << "Bell() must ring";
}

TEST_F(TerminalOnPty, SixteenColoursForForegroundAndBackground) {
  TerminalBackend t(OptionsFor(pty_));
  EXPECT_FALSE(t.Monochrome());
  ScreenBuffer s;
  s.At(1, 1) = Cell{'W', 0x1F};  // white on blue
  s.At(2, 1) = Cell{'Y', 0xCE};  // yellow on light red
  t.Present(s);
  const std::string out = pty_.TakeOutput();
  EXPECT_TRUE(HasSgr(out, "97") || HasSgr(out, "38;5;15")) << "bright white foreground";
  EXPECT_TRUE(HasSgr(out, "44") || HasSgr(out, "48;5;4")) << "blue background";
  EXPECT_TRUE(HasSgr(out, "101") || HasSgr(out, "48;5;9")) << "light red background";
}

TEST_F(TerminalOnPty, EightColoursShowBrightForegroundsAsBold) {
  TerminalBackend t(OptionsFor(pty_, "xterm"));
  ScreenBuffer s;
  s.At(1, 1) = Cell{'W', 0x1F};
  t.Present(s);
  const std::string out = pty_.TakeOutput();
  EXPECT_TRUE(Contains(out, "\x1b[1m") || Contains(out, ";1m") || Contains(out, "\x1b[1;")) << ::testing::PrintToString(out);
  EXPECT_TRUE(Contains(out, "\x1b[37m") || Contains(out, ";37m") || Contains(out, ";37;")) << ::testing::PrintToString(out);
  EXPECT_TRUE(Contains(out, "44m")) << ::testing::PrintToString(out);
}

struct MonoCase {
  const char* name;
  const char* term;
  const char* noColor;  // nullptr: unset
  bool mono;
};
void PrintTo(const MonoCase& c, std::ostream* os) { *os << c.name; }
class MonoTable : public ::testing::TestWithParam<MonoCase> {};

TEST_P(MonoTable, ChoosesTheScheme) {
  const MonoCase& c = GetParam();
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  pty.StartReading();
  if (c.noColor) setenv("NO_COLOR", c.noColor, 1);
  else unsetenv("NO_COLOR");
  {
    TerminalBackend t(OptionsFor(pty, c.term));
    EXPECT_EQ(t.Monochrome(), c.mono) << c.name;
  }
  unsetenv("NO_COLOR");
}

const MonoCase kMono[] = {
    {"ColourTerminal", "xterm-256color", nullptr, false},
    {"EightColours", "xterm", nullptr, false},
    {"NoColorSet", "xterm-256color", "1", true},
    {"NoColorEmptyCountsAsUnset", "xterm-256color", "", false},
    {"TerminalWithoutColours", "vt100", nullptr, true},
};
INSTANTIATE_TEST_SUITE_P(Terminal, MonoTable, ::testing::ValuesIn(kMono),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalSize, SmallTerminalAsksToEnlargeAndResizeRedraws) {
  Pty pty(60, 20);
  ASSERT_TRUE(pty.Ok());
  pty.StartReading();
  TerminalBackend t(OptionsFor(pty));
  t.Present(Desktop());
  const std::string small = pty.TakeOutput();
  EXPECT_TRUE(Contains(small, "Bitte auf 80 x 25 vergr\xc3\xb6\xc3\x9f" "ern (jetzt 60 x 20).")) << small;
  EXPECT_FALSE(Contains(small, "File")) << "the screen was drawn into a terminal too small for it";

  pty.Resize(100, 30);
  KeyRing ring;
  t.Pump(ring, 50);  // the program is waiting for a key: the backend redraws on its own
  const std::string big = pty.TakeOutput();
  EXPECT_TRUE(Contains(big, "File"));
  EXPECT_TRUE(Contains(big, "\xe2\x95\x94"));
}

// The editor's screen: its window (1, 4)-(80, 24) with the bottom frame on row 24 and one line
// of text, the status line on row 25 when `status` is given.
ScreenBuffer EditorScreen(const std::string& status) {
  ScreenBuffer s = Desktop();
  s.At(80, 25) = Cell{' ', 0x17};
  for (int x = 2; x < 80; ++x) s.At(x, 24) = Cell{0xCD, 0x0F};
  s.At(1, 24) = Cell{0xC8, 0x0F};
  s.At(80, 24) = Cell{0xBC, 0x0F};
  const std::string line = "n42 text";
  for (std::size_t i = 0; i < line.size(); ++i) s.At(static_cast<int>(i) + 2, 23) = Cell{static_cast<std::uint8_t>(line[i]), 0x07};
  for (std::size_t i = 0; i < status.size(); ++i) s.At(static_cast<int>(i) + 1, 25) = Cell{static_cast<std::uint8_t>(status[i]), 0x17};
  s.Cursor.Col = 5;
  s.Cursor.Row = 23;
  return s;
}

// Row 24 is reached by an absolute move, by rows alone, or (the cursor was left on row 23 by
// the frame before) by a new line.
bool ToRow24(const std::string& out) {
  // From the cursor's place on row 23, perhaps saved first (with its colours) to come back to.
  const std::size_t saved = out.find("\x1b" "7");
  const std::size_t from = saved != std::string::npos && out.find("\r\n") == saved + 2 ? saved + 2 : 0;
  return Contains(out, "\x1b[24;1H") || Contains(out, "\x1b[24d") || out.compare(from, 2, "\r\n") == 0;
}

TEST(TerminalSize, TwentyFourRowsShowTheStatusLineInTheBottomFrame) {
  Pty pty(80, 24);
  ASSERT_TRUE(pty.Ok());
  pty.StartReading();
  TerminalBackend t(OptionsFor(pty));
  t.Present(EditorScreen(""));
  const std::string first = pty.TakeOutput();
  EXPECT_FALSE(Contains(first, "Bitte")) << "80 x 24 is refused";
  EXPECT_TRUE(Contains(first, "n42 text"));
  EXPECT_TRUE(Contains(first, "\xe2\x95\x9a\xe2\x95\x90")) << "the bottom frame is missing";

  t.Present(EditorScreen("Ende <Esc>,   Help <F1>,  "));
  const std::string set = pty.TakeOutput();
  EXPECT_TRUE(Contains(set, "Ende <Esc>,   Help <F1>,")) << ::testing::PrintToString(set);
  EXPECT_TRUE(ToRow24(set)) << ::testing::PrintToString(set);
  EXPECT_FALSE(Contains(set, "\x1b[25")) << "something was drawn below the terminal's last row";

  t.Present(EditorScreen(""));
  const std::string cleared = pty.TakeOutput();
  EXPECT_TRUE(Contains(cleared, "\xe2\x95\x9a\xe2\x95\x90")) << "the frame under the text did not come back";
  EXPECT_FALSE(Contains(cleared, "Ende"));
}

TEST(TerminalSize, TwentyFourRowsKeepContentOfRow24) {
  Pty pty(80, 24);
  ASSERT_TRUE(pty.Ok());
  pty.StartReading();
  TerminalBackend t(OptionsFor(pty));
  ScreenBuffer s = EditorScreen("");
  const std::string text = "sum 12";
  for (std::size_t i = 0; i < text.size(); ++i) s.At(static_cast<int>(i) + 2, 24) = Cell{static_cast<std::uint8_t>(text[i]), 0x07};
  t.Present(s);
  EXPECT_TRUE(Contains(pty.TakeOutput(), "sum 12"));
  const std::string status = "Stop/continue <Space> ";
  for (std::size_t i = 0; i < status.size(); ++i) s.At(static_cast<int>(i) + 1, 25) = Cell{static_cast<std::uint8_t>(status[i]), 0x17};
  t.Present(s);
  EXPECT_FALSE(Contains(pty.TakeOutput(), "Stop")) << "the status line hid a row with content";
}

TEST(TerminalSize, ResizeBetween24And25RowsSwitchesAtOnce) {
  Pty pty(80, 24);
  ASSERT_TRUE(pty.Ok());
  pty.StartReading();
  TerminalBackend t(OptionsFor(pty));
  t.Present(EditorScreen("Ende <Esc>"));
  pty.TakeOutput();
  KeyRing ring;
  pty.Resize(80, 25);
  t.Pump(ring, 50);
  const std::string full = pty.TakeOutput();
  // Row 25 holds the status line and row 24 the whole frame again.
  EXPECT_TRUE(Contains(full, "Ende <Esc>"));
  EXPECT_TRUE(Contains(full, "\xe2\x95\x9a\xe2\x95\x90\xe2\x95\x90")) << ::testing::PrintToString(full);
  EXPECT_TRUE(Contains(full, "\x1b[25;1H") || Contains(full, "\x1b[25d") || Contains(full, "\r\n"))
      << ::testing::PrintToString(full);
  EXPECT_TRUE(Contains(full, "\x1b[23;5H")) << "the cursor is not back on its cell";
  pty.Resize(80, 24);
  t.Pump(ring, 50);
  const std::string shortAgain = pty.TakeOutput();
  EXPECT_TRUE(Contains(shortAgain, "Ende <Esc>"));
  EXPECT_FALSE(Contains(shortAgain, "Bitte"));
  EXPECT_TRUE(Contains(shortAgain, "\x1b[23;5H"));
  pty.Resize(80, 23);
  t.Pump(ring, 50);
  EXPECT_TRUE(Contains(pty.TakeOutput(), "(jetzt 80 x 23)"));
}

// A terminal that answers the size query, in a thread beside the backend's start: it answers
// as `answer` says and, when asked for a size, takes it (or keeps its own when `obey` is false).
class SizeAnswerer {
 public:
  SizeAnswerer(Pty& pty, std::string answer, bool obey) : pty_(pty) {
    thread_ = std::thread([this, answer, obey] {
      if (!pty_.WaitFor("\x1b[18t", 3000)) return;
      pty_.Type(answer);
      if (obey && pty_.WaitFor("\x1b[8;25;80t", 1000)) pty_.Resize(80, 25);
    });
  }
  ~SizeAnswerer() { thread_.join(); }

 private:
  Pty& pty_;
  std::thread thread_;
};

int PtyRows(const Pty& pty) {
  winsize ws{};
  ioctl(pty.Slave(), TIOCGWINSZ, &ws);
  return ws.ws_row;
}

TEST(TerminalSize, AsksForTwentyFiveRowsAndGivesTheOldSizeBack) {
  Pty pty(80, 24);
  ASSERT_TRUE(pty.Ok());
  pty.StartReading();
  std::string atStart;
  {
    std::unique_ptr<TerminalBackend> t;
    {
      // Keys typed while the terminal answers are kept.
      SizeAnswerer answerer(pty, "ab\x1b[8;24;80t", true);
      t = std::make_unique<TerminalBackend>(OptionsFor(pty));
    }
    EXPECT_EQ(PtyRows(pty), 25);
    t->Present(EditorScreen("Ende <Esc>"));
    const std::vector<RawKey> keys = ReadKeys(*t, 2);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].Char, 'a');
    EXPECT_EQ(keys[1].Char, 'b');
    atStart = pty.TakeOutput();
    EXPECT_TRUE(Contains(atStart, "\x1b[8;25;80t")) << ::testing::PrintToString(atStart);
    EXPECT_TRUE(Contains(atStart, "\xe2\x95\x9a")) << "drawn as 24 rows after the terminal grew";
    // The external loader runs as part of zeph's work: the terminal keeps the size meanwhile.
    t->Suspend();
    EXPECT_FALSE(Contains(pty.TakeOutput(), "\x1b[8;24;80t")) << "the size went back for the loader";
    t->Resume();
  }
  const std::string atEnd = pty.TakeOutput();
  EXPECT_TRUE(Contains(atEnd, "\x1b[8;24;80t")) << ::testing::PrintToString(atEnd);
}

TEST(TerminalSize, SizeTheUserChoseLaterIsKept) {
  Pty pty(70, 24);
  ASSERT_TRUE(pty.Ok());
  pty.StartReading();
  {
    std::unique_ptr<TerminalBackend> t;
    {
      SizeAnswerer answerer(pty, "\x1b[8;24;70t", false);
      t = std::make_unique<TerminalBackend>(OptionsFor(pty));
    }
    KeyRing ring;
    t->Present(Desktop());
    EXPECT_TRUE(Contains(pty.TakeOutput(), "\x1b[8;25;80t")) << "asked for fewer than 80 columns";
    pty.Resize(80, 25);  // the terminal takes the size
    t->Pump(ring, 30);
    pty.Resize(100, 40);  // then the user makes it larger still
    t->Pump(ring, 30);
    pty.TakeOutput();
  }
  EXPECT_FALSE(Contains(pty.TakeOutput(), "\x1b[8;")) << "the size the user chose was taken away";
}

struct SilentCase {
  const char* name;
  const char* answer;  // what the terminal sends back: only device attributes, or nothing
};
void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }
class SilentTerminal : public ::testing::TestWithParam<SilentCase> {};

TEST_P(SilentTerminal, IsLeftAlone) {
  Pty pty(80, 24);
  ASSERT_TRUE(pty.Ok());
  pty.StartReading();
  {
    std::unique_ptr<TerminalBackend> t;
    {
      SizeAnswerer answerer(pty, GetParam().answer, true);
      t = std::make_unique<TerminalBackend>(OptionsFor(pty));
    }
    t->Present(Desktop());
    EXPECT_EQ(PtyRows(pty), 24);
    KeyRing ring;
    t->Pump(ring, 100);
    EXPECT_TRUE(ring.Empty()) << "the answer came through as a key";
  }
  EXPECT_FALSE(Contains(pty.TakeOutput(), "\x1b[8;")) << "a size was asked for or given back";
}

const SilentCase kSilent[] = {{"AnswersOnlyDeviceAttributes", "\x1b[?62;22c"}, {"NeverAnswers", ""}};
INSTANTIATE_TEST_SUITE_P(Terminal, SilentTerminal, ::testing::ValuesIn(kSilent),
                         [](const auto& info) { return std::string(info.param.name); });

// The panel's text goes at or beyond column 82 (right) or row 27 (below); the cursor
// positioning ncurses sends before each run of panel text says where it lands.
TEST(TerminalPanel, RightOfTheScreenWhenThereIsRoom) {
  Pty pty(110, 25);
  ASSERT_TRUE(pty.Ok());
  pty.StartReading();
  TerminalBackend t(OptionsFor(pty));
  t.Present(Desktop());
  pty.TakeOutput();
  t.ShowPanel({"Board", "\xe2\x97\x8f P1.0"});
  const std::string out = pty.TakeOutput();
  EXPECT_TRUE(DrawnAt(out, "\x1b[1;82H", "Board")) << out;
  EXPECT_TRUE(DrawnAt(out, "\x1b[2;82H", "\xe2\x97\x8f P1.0")) << out;
  t.Present(Desktop());
  EXPECT_EQ(pty.TakeOutput().size(), 0u) << "the panel disturbed the 80 x 25 area";
}

TEST(TerminalPanel, BelowTheScreenInATallNarrowTerminal) {
  Pty pty(80, 30);
  ASSERT_TRUE(pty.Ok());
  pty.StartReading();
  TerminalBackend t(OptionsFor(pty));
  t.Present(Desktop());
  pty.TakeOutput();
  t.ShowPanel({"Board"});
  const std::string out = pty.TakeOutput();
  // Straight under row 25, so that three spare rows hold the panel; from the home position
  // the writer may move by row alone.
  EXPECT_TRUE(DrawnAt(out, "\x1b[26;1H", "Board") || DrawnAt(out, "\x1b[26d", "Board"))
      << ::testing::PrintToString(out);
}

TEST(TerminalPanel, NoRoomNoPanel) {
  Pty pty(80, 25);
  ASSERT_TRUE(pty.Ok());
  pty.StartReading();
  TerminalBackend t(OptionsFor(pty));
  t.Present(Desktop());
  pty.TakeOutput();
  t.ShowPanel({"Board"});
  EXPECT_FALSE(Contains(pty.TakeOutput(), "Board"));
}

TEST(TerminalMouse, ReportsBecomeMotionAndPresses) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  pty.StartReading();
  TerminalBackend t(OptionsFor(pty));
  ASSERT_TRUE(t.Installed());
  pty.Type("\x1b[<35;10;10M\x1b[<35;14;11M\x1b[<0;14;11M\x1b[<0;14;11m\x1b[<2;14;11M");
  KeyRing ring;
  for (int i = 0; i < 5; ++i) t.Pump(ring, 20);
  std::int16_t dx = 0, dy = 0;
  t.ReadMotion(dx, dy);
  EXPECT_EQ(dx, 4 * 3);
  EXPECT_EQ(dy, 1 * 6);
  EXPECT_EQ(t.PressCount(0), 1);
  EXPECT_EQ(t.PressCount(1), 1);
  EXPECT_TRUE(ring.Empty()) << "mouse reports turned into keys";
}

TEST(TerminalGone, HangUpEndsTheWaitInsteadOfSpinning) {
  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 25;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  TerminalOptions o;
  o.InFd = o.OutFd = slave;
  o.TermName = "xterm-256color";
  o.RestoreOnSignals = false;  // with them, the backend ends the program as a hang-up does
  {
    TerminalBackend t(o);
    close(master);
    KeyRing ring;
    EXPECT_THROW(t.Pump(ring, 200), TerminalError);
  }
  close(slave);
}

TEST(RequireTerminal, PipesAreRefusedWithAMessage) {
  int in[2], err[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(err), 0);
  EXPECT_EQ(RequireTerminal(in[0], in[1], err[1]), 2);
  char buf[512] = {};
  const ssize_t n = read(err[0], buf, sizeof buf - 1);
  EXPECT_GT(n, 0);
  EXPECT_TRUE(Contains(buf, "Terminal")) << buf;
  for (int fd : {in[0], in[1], err[0], err[1]}) close(fd);
}

TEST(RequireTerminal, TerminalTypeMustBeKnown) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  const char* old = std::getenv("TERM");
  const std::string saved = old ? old : "";
  setenv("TERM", "xterm", 1);
  EXPECT_EQ(RequireTerminal(pty.Slave(), pty.Slave(), err[1]), 0);
  setenv("TERM", "no-such-terminal-zz", 1);
  EXPECT_EQ(RequireTerminal(pty.Slave(), pty.Slave(), err[1]), 2);
  if (old) setenv("TERM", saved.c_str(), 1);
  else unsetenv("TERM");
  close(err[0]);
  close(err[1]);
}

// The backend checks the terminal type on the entry it reads itself: an unknown type, or one
// that cannot address the cursor, is refused with the start check's message, before anything
// is sent to the terminal or its modes change.
struct TypeCase {
  const char* name;
  const char* term;
  const char* message;  // the start check's message for it
};
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }
class TerminalTypeTable : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TerminalTypeTable, RefusedBeforeTheTerminalIsTouched) {
  const TypeCase& c = GetParam();
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  pty.StartReading();
  termios before{};
  tcgetattr(pty.Slave(), &before);
  // In a child: ncurses keeps a little of a set-up that failed, which would show in the
  // children of later tests.
  int result[2];
  ASSERT_EQ(pipe(result), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(result[0]);
    std::string said = "(the backend took it)";
    try {
      TerminalBackend t(OptionsFor(pty, c.term));
    } catch (const TerminalTypeError& e) {
      said = e.what();
    } catch (...) {
      said = "(another error)";
    }
    const ssize_t n = write(result[1], said.data(), said.size());
    _exit(n == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }
  close(result[1]);
  std::string what;
  char buf[512];
  for (ssize_t n; (n = read(result[0], buf, sizeof buf)) > 0;) what.append(buf, static_cast<std::size_t>(n));
  close(result[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const bool known = std::string(c.name) != "unknown";
  // "dumb" comes with the terminfo base; without it there is no type lacking the cursor.
  if (known && what == TerminalTypeProblem(c.term, false)) GTEST_SKIP() << "no terminfo entry for " << c.term;
  EXPECT_EQ(what, c.message);
  EXPECT_EQ(what, TerminalTypeProblem(c.term, known));
  EXPECT_EQ(pty.TakeOutput(), "");
  termios after{};
  tcgetattr(pty.Slave(), &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

INSTANTIATE_TEST_SUITE_P(
    Types, TerminalTypeTable,
    ::testing::Values(
        TypeCase{"unknown", "no-such-terminal-zz",
                 "zeph: unbekannter Terminaltyp \"no-such-terminal-zz\" (TERM). / zeph: unknown terminal type; set "
                 "TERM, e.g. TERM=xterm.\n"},
        TypeCase{"no_cursor_addressing", "dumb",
                 "zeph: das Terminal \"dumb\" kann den Cursor nicht setzen. / zeph: this terminal cannot address the "
                 "cursor.\n"}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

// Each way of ending that skips the destructor, in a child process on its own pty.
struct EndCase {
  const char* name;
  int signal;  // 0: exit() without the destructor
  bool sanitizerMayReport;  // a sanitizer's fault report ends with an exit status instead
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
class EndTable : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndTable, TerminalIsRestored) {
  const EndCase& c = GetParam();
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  termios before{};
  tcgetattr(pty.Slave(), &before);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TerminalOptions o = OptionsFor(pty);
    o.RestoreOnSignals = true;
    auto* t = new TerminalBackend(o);
    // The window scrolled last: its band is still the scroll region.
    t->Present(TextWindow(10));
    t->RowsMoved(6, 22, 2, 76, 1);
    t->Present(TextWindow(11));
    if (c.signal == 0) std::exit(0);
    for (;;) pause();
  }
  pty.StartReading();
  if (!pty.WaitFor("L027", 5000)) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    FAIL() << "the child never drew its screen";
  }
  if (c.signal != 0) kill(child, c.signal);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::string out = pty.TakeOutput();
  if (c.signal == 0) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  } else {
    // The signal still ends the program, by that signal.
    if (c.sanitizerMayReport && WIFEXITED(status)) {
      EXPECT_NE(WEXITSTATUS(status), 0) << c.name;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": ended with exit status " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), c.signal) << c.name;
    }
  }
  EXPECT_TRUE(Contains(out, kAltOff)) << c.name << ": still on the alternate screen";
  EXPECT_TRUE(Contains(out, kMouseOff)) << c.name << ": mouse reports left on";
  ASSERT_TRUE(Contains(out, "\x1b[6;22r")) << c.name << ": the window did not scroll";
  const std::size_t whole = out.rfind("\x1b[r");
  EXPECT_TRUE(whole != std::string::npos && whole > out.rfind("\x1b[6;22r")) << c.name << ": the scroll region left to the band";
  termios after{};
  tcgetattr(pty.Slave(), &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag) << c.name << ": terminal left in raw mode";
  EXPECT_EQ(after.c_iflag, before.c_iflag) << c.name;
}

TEST(TerminalSize, EndingSignalGivesTheOldSizeBack) {
  Pty pty(80, 24);
  ASSERT_TRUE(pty.Ok());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TerminalOptions o = OptionsFor(pty);
    o.RestoreOnSignals = true;
    auto* t = new TerminalBackend(o);
    KeyRing ring;
    for (;;) {
      t->Present(EditorScreen("Ende"));
      t->Pump(ring, 20);
    }
  }
  pty.StartReading();
  { SizeAnswerer answerer(pty, "\x1b[8;24;80t", true); }
  // The whole bottom frame shows once the child draws 25 rows.
  if (!pty.WaitFor("\xe2\x95\x9a", 5000)) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    FAIL() << "the child never drew its screen";
  }
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  const std::string out = pty.TakeOutput();
  const std::size_t back = out.rfind("\x1b[8;24;80t");
  ASSERT_NE(back, std::string::npos) << ::testing::PrintToString(out);
  EXPECT_GT(back, out.rfind(kAltOff)) << "the size went back before the alternate screen was left";
}

const EndCase kEnds[] = {
    {"Exit", 0, false},          {"Term", SIGTERM, false}, {"HangUp", SIGHUP, false},
    {"Interrupt", SIGINT, false}, {"Segfault", SIGSEGV, true}, {"Abort", SIGABRT, false},
};
INSTANTIATE_TEST_SUITE_P(Terminal, EndTable, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

// With an end handler, hang-up, terminate and a terminal that has gone (its input at an end) are
// served at the next wait for input: the handler runs while the program's screen is still up,
// then the terminal is put back and the program ends by the signal.
struct EndRequestCase {
  const char* name;
  int signal;       // sent to the program; 0: its input is closed instead
  int endsBy;
};
void PrintTo(const EndRequestCase& c, std::ostream* os) { *os << c.name; }
class EndRequests : public ::testing::TestWithParam<EndRequestCase> {};

TEST_P(EndRequests, TheHandlerRunsBeforeTheTerminalIsRestored) {
  const EndRequestCase& c = GetParam();
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(input[1]);
    // As a shell starts a program, whatever ran this test.
    std::signal(SIGHUP, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    TerminalOptions o = OptionsFor(pty);
    o.RestoreOnSignals = true;
    if (c.signal == 0) o.InFd = input[0];
    auto* t = new TerminalBackend(o);
    const int out = pty.Slave();
    t->SetEndRequestHandler([out] {
      if (write(out, "<<saved>>", 9) < 0) std::_Exit(3);
      return std::string();
    });
    t->Present(Desktop());
    KeyRing ring;
    for (;;) {
      t->Pump(ring, 100);
      RawKey k;
      while (ring.Pop(k)) {
      }
    }
  }
  close(input[0]);
  pty.StartReading();
  if (!pty.WaitFor("File", 5000)) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(input[1]);
    FAIL() << "the child never drew its screen";
  }
  if (c.signal != 0) kill(child, c.signal);
  close(input[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::string out = pty.TakeOutput();
  ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": ended with exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), c.endsBy) << c.name;
  const std::size_t saved = out.find("<<saved>>");
  ASSERT_NE(saved, std::string::npos) << c.name << ": the handler did not run";
  const std::size_t restored = out.rfind(kAltOff);
  ASSERT_NE(restored, std::string::npos) << c.name << ": still on the alternate screen";
  EXPECT_LT(saved, restored) << c.name << ": the handler ran after the terminal was restored";
}

const EndRequestCase kEndRequests[] = {
    {"HangUp", SIGHUP, SIGHUP}, {"Term", SIGTERM, SIGTERM}, {"InputGone", 0, SIGHUP}};
INSTANTIATE_TEST_SUITE_P(Terminal, EndRequests, ::testing::ValuesIn(kEndRequests),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeph::platform
