// What the terminal sends for each key, and what the program must get for it.
#include "platform/terminal/input_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zeph::platform {
namespace {

// Sends the whole string through one Feed call and returns just the events that call completes.
// Unfinished bytes stay in d, so a test can split a sequence by calling this again with the same
// decoder and a later time. The length goes along explicitly, so a NUL inside the string reaches
// the decoder too.
std::vector<InputEvent> DecodeAll(const std::string& bytes, InputDecoder& d, std::uint64_t now = 0) {
  std::vector<InputEvent> out;
  d.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), now, out);
  return out;
}

// Keeps the keys in the order they arrived and drops mouse events without complaint, so a test
// that must rule out mouse reports has to look at the events themselves.
std::vector<RawKey> KeysOf(const std::vector<InputEvent>& events) {
  std::vector<RawKey> keys;
  for (const InputEvent& e : events)
    if (!e.IsMouse) keys.push_back(e.Key);
  return keys;
}

// Turns keys into text so that two lists compare as strings and a failure prints both readably.
// Char is decimal and Scan two hex digits: Esc as {27, 1} gives "(27,01)". An empty list gives an
// empty string.
std::string Show(const std::vector<RawKey>& keys) {
  std::string s;
  char buf[16];
  for (const RawKey& k : keys) {
    std::snprintf(buf, sizeof buf, "(%u,%02X)", k.Char, k.Scan);
    s += buf;
  }
  return s;
}

// An empty keys list means the bytes must produce no key at all. The name becomes part of the
// gtest name, so it must be unique in the table and hold no spaces or punctuation.
struct KeyCase {
  const char* name;
  std::string bytes;
  std::vector<RawKey> keys;
};

// gtest calls this to describe a parameter; the name keeps raw escape bytes out of the test log.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyTable : public ::testing::TestWithParam<KeyCase> {};

// Each case gets a fresh decoder and its bytes in one read at time 0. Expire is not called, so
// every expected key must come out without the help of the delay.
TEST_P(KeyTable, DecodesToPcKeys) {
  const KeyCase& c = GetParam();
  InputDecoder d;
  const auto keys = KeysOf(DecodeAll(c.bytes, d));
  EXPECT_EQ(Show(keys), Show(c.keys)) << c.name;
  // The right keys are not enough: bytes still held here could run into the next key typed.
  EXPECT_FALSE(d.Waiting()) << c.name << ": a complete sequence left bytes waiting";
}

// A key without a character has Char 0 and is told apart by its scan code, as on a PC keyboard.
RawKey X(std::uint8_t scanCode) { return RawKey{0, scanCode}; }
// The scan code defaults to 0, which is what plain text and most control characters must carry;
// Enter, Tab, Backspace and Esc rows name theirs.
RawKey C(std::uint8_t ch, std::uint8_t scanCode = 0) { return RawKey{ch, scanCode}; }

// The number after the semicolon in a CSI key is 1 plus a sum of Shift 1, Alt 2 and Ctrl 4. So 6
// in "CtrlShiftRight" is 1+4+1, holds Ctrl and gives 0x74, while 3 is Alt alone and leaves the
// plain 0x4D. Text must arrive as code page 437: UTF-8 C3 A4 becomes 0x84. The section sign and
// the bullet sit at control code positions there, so they yield nothing. In new rows, split the
// literal when a hex escape is followed by a hex digit, which it would otherwise swallow.
const KeyCase kKeys[] = {
    {"Up", "\x1b[A", {X(0x48)}},
    {"Down", "\x1b[B", {X(0x50)}},
    {"Right", "\x1b[C", {X(0x4D)}},
    {"Left", "\x1b[D", {X(0x4B)}},
    {"UpApplicationMode", "\x1bOA", {X(0x48)}},
    {"LeftApplicationMode", "\x1bOD", {X(0x4B)}},
    {"ShiftUpIsUp", "\x1b[1;2A", {X(0x48)}},
    {"CtrlUpIsUp", "\x1b[1;5A", {X(0x48)}},
    {"CtrlLeft", "\x1b[1;5D", {X(0x73)}},
    {"CtrlRight", "\x1b[1;5C", {X(0x74)}},
    {"CtrlShiftRight", "\x1b[1;6C", {X(0x74)}},
    {"AltRightIsRight", "\x1b[1;3C", {X(0x4D)}},
    {"RxvtCtrlLeft", "\x1bOd", {X(0x73)}},
    {"RxvtCtrlRight", "\x1bOc", {X(0x74)}},
    {"RxvtShiftUp", "\x1b[a", {X(0x48)}},
    {"HomeCsi", "\x1b[H", {X(0x47)}},
    {"HomeSs3", "\x1bOH", {X(0x47)}},
    {"HomeTilde1", "\x1b[1~", {X(0x47)}},
    {"HomeTilde7", "\x1b[7~", {X(0x47)}},
    {"EndCsi", "\x1b[F", {X(0x4F)}},
    {"EndSs3", "\x1bOF", {X(0x4F)}},
    {"EndTilde4", "\x1b[4~", {X(0x4F)}},
    {"EndTilde8", "\x1b[8~", {X(0x4F)}},
    {"CtrlHome", "\x1b[1;5H", {X(0x77)}},
    {"CtrlEnd", "\x1b[1;5F", {X(0x75)}},
    {"RxvtCtrlHome", "\x1b[7^", {X(0x77)}},
    {"RxvtCtrlEnd", "\x1b[8^", {X(0x75)}},
    {"Insert", "\x1b[2~", {X(0x52)}},
    {"Delete", "\x1b[3~", {X(0x53)}},
    {"PgUp", "\x1b[5~", {X(0x49)}},
    {"PgDn", "\x1b[6~", {X(0x51)}},
    {"CtrlPgUp", "\x1b[5;5~", {X(0x84)}},
    {"CtrlPgDn", "\x1b[6;5~", {X(0x76)}},
    {"RxvtCtrlPgUp", "\x1b[5^", {X(0x84)}},
    {"RxvtShiftPgDnIsPgDn", "\x1b[6$", {X(0x51)}},
    {"F1Ss3", "\x1bOP", {X(0x3B)}},
    {"F2Ss3", "\x1bOQ", {X(0x3C)}},
    {"F3Ss3", "\x1bOR", {X(0x3D)}},
    {"F4Ss3", "\x1bOS", {X(0x3E)}},
    {"F1Tilde", "\x1b[11~", {X(0x3B)}},
    {"F4Tilde", "\x1b[14~", {X(0x3E)}},
    {"F5", "\x1b[15~", {X(0x3F)}},
    {"F6", "\x1b[17~", {X(0x40)}},
    {"F7", "\x1b[18~", {X(0x41)}},
    {"F8", "\x1b[19~", {X(0x42)}},
    {"F9", "\x1b[20~", {X(0x43)}},
    {"F10", "\x1b[21~", {X(0x44)}},
    {"ShiftF1IsF1", "\x1b[1;2P", {X(0x3B)}},
    {"LinuxConsoleF1", "\x1b[[A", {X(0x3B)}},
    {"LinuxConsoleF5", "\x1b[[E", {X(0x3F)}},
    {"F11HasNoPcKey", "\x1b[23~", {}},
    {"F12HasNoPcKey", "\x1b[24~", {}},
    {"UnknownCsiIsDropped", "\x1b[99x", {}},
    {"FocusReportIsDropped", "\x1b[I", {}},
    {"PrivateReplyIsDropped", "\x1b[?1;2c", {}},
    {"ShiftTab", "\x1b[Z", {C(0, 0x0F)}},
    {"Enter", "\r", {C(13, 0x1C)}},
    {"KeypadEnter", "\x1bOM", {C(13, 0x1C)}},
    {"KeypadDigit", "\x1bOq", {C('1')}},
    {"Tab", "\t", {C(9, 0x0F)}},
    {"BackspaceDel", "\x7f", {C(8, 0x0E)}},
    {"BackspaceBs", "\x08", {C(8, 0x0E)}},
    {"CtrlA", "\x01", {C(1)}},
    {"CtrlC", "\x03", {C(3)}},
    {"CtrlQ", "\x11", {C(0x11)}},
    {"CtrlS", "\x13", {C(0x13)}},
    {"CtrlZ", "\x1a", {C(0x1A)}},
    {"CtrlBackslash", "\x1c", {C(0x1C)}},
    {"CtrlSpaceHasNoCharacter", std::string("\0", 1), {}},
    {"PlainText", "aZ9 ", {C('a'), C('Z'), C('9'), C(' ')}},
    {"UmlautsUtf8", "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x84\xc3\x96\xc3\x9c\xc3\x9f",
     {C(0x84), C(0x94), C(0x81), C(0x8E), C(0x99), C(0x9A), C(0xE1)}},
    {"UmlautsLatin1", "\xe4x\xf6x", {C(0x84), C('x'), C(0x94), C('x')}},
    {"SectionSignWouldBeAControlCode", "\xc2\xa7\xc2\xb0", {C(0xF8)}},
    {"BoxDrawing", "\xe2\x95\x94", {C(0xC9)}},
    {"BulletIsNotTheBell", "\xe2\x80\xa2", {}},
    {"EuroHasNoCp437Byte", "\xe2\x82\xac", {}},
    {"BrokenUtf8LeadWithoutCp437Byte", "\xc3x", {C('x')}},
    {"EscEscIsTwoEsc", "\x1b\x1b[A", {C(27, 1), X(0x48)}},
    {"AltLetterIsEscThenLetter", "\x1bx", {C(27, 1), C('x')}},
    {"KeysInOneRead", "\x1b[A\x1b[B\rq", {X(0x48), X(0x50), C(13, 0x1C), C('q')}},
};

INSTANTIATE_TEST_SUITE_P(Keys, KeyTable, ::testing::ValuesIn(kKeys),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InputDecoderEsc, LoneEscWaitsForTheDelayThenIsEsc) {
  InputDecoder d(25);
  EXPECT_TRUE(DecodeAll("\x1b", d, 1000).empty());
  EXPECT_TRUE(d.Waiting());
  // The byte came at 1000 and the delay is 25, so the deadline is 1025 and 15 ms remain at 1010.
  EXPECT_EQ(d.MsUntilExpiry(1010), 15);
  std::vector<InputEvent> out;
  d.Expire(1010, out);
  EXPECT_TRUE(out.empty()) << "expired before the delay";
  // The deadline itself counts as expired: 1000 + 25 is enough, not one millisecond more.
  d.Expire(1025, out);
  EXPECT_EQ(Show(KeysOf(out)), Show({C(27, 1)}));
  EXPECT_FALSE(d.Waiting());
  // With nothing held there is no deadline, and -1 says so; 0 would mean one that is already due.
  EXPECT_EQ(d.MsUntilExpiry(2000), -1);
}

// The three reads join to ESC [1;5D, which is Ctrl+Left, 0x73. The empty results matter as much as
// the key: neither the Esc nor the "[1;" may come out early as typed characters.
TEST(InputDecoderEsc, SequenceSplitAcrossReadsIsOneKey) {
  InputDecoder d;
  EXPECT_TRUE(DecodeAll("\x1b", d, 0).empty());
  EXPECT_TRUE(DecodeAll("[1;", d, 5).empty());
  EXPECT_EQ(Show(KeysOf(DecodeAll("5D", d, 8))), Show({X(0x73)}));
}

// At 30 the delay of 25 has passed without a final byte, so the held start of a sequence is given
// back as the keys it could have been, in typing order.
TEST(InputDecoderEsc, EscThenBracketTypedSlowlyAreTwoKeys) {
  InputDecoder d(25);
  DecodeAll("\x1b[", d, 0);
  std::vector<InputEvent> out;
  d.Expire(30, out);
  EXPECT_EQ(Show(KeysOf(out)), Show({C(27, 1), C('[')}));
}

// C3 BC is one character, u with umlaut, and becomes 0x81. The lead byte must be kept between
// reads, or each half would be judged alone.
TEST(InputDecoderUtf8, CharacterSplitAcrossReads) {
  InputDecoder d;
  EXPECT_TRUE(DecodeAll("\xc3", d, 0).empty());
  EXPECT_EQ(Show(KeysOf(DecodeAll("\xbc", d, 1))), Show({C(0x81)}));
}

TEST(InputDecoderUtf8, Latin1Bytes) {
  InputDecoder d(25);
  // 0xFC (u with umlaut) cannot start a UTF-8 character: taken at once.
  EXPECT_EQ(Show(KeysOf(DecodeAll("\xfc", d, 0))), Show({C(0x81)}));
  InputDecoder e(25);
  EXPECT_TRUE(DecodeAll("\xe4", e, 0).empty());  // 0xE4 could start a UTF-8 character
  std::vector<InputEvent> out;
  // No continuation byte came within the delay, so the held byte is read as Latin-1, where E4 is a
  // with umlaut, 0x84 in code page 437.
  e.Expire(25, out);
  EXPECT_EQ(Show(KeysOf(out)), Show({C(0x84)}));
}

// The character 1 has code 49, so Show would print a typed digit as "(49,00)"; searching for "(49"
// finds any of the forty.
TEST(InputDecoderGarbage, OverlongSequenceIsDroppedNotTyped) {
  InputDecoder d;
  const std::string junk = "\x1b[" + std::string(40, '1') + "~a";
  EXPECT_EQ(Show(KeysOf(DecodeAll(junk, d))).find("(49"), std::string::npos) << "digits were typed";
}

struct MouseCase {
  const char* name;
  std::string bytes;
  std::vector<MouseReport> reports;
};
void PrintTo(const MouseCase& c, std::ostream* os) { *os << c.name; }
class MouseTable : public ::testing::TestWithParam<MouseCase> {};

using K = MouseReport::Kind;
// In the button number the low two bits name the button, with 3 for none; 16 adds Ctrl, 32 motion
// and 64 the wheel. So 35 is 32+3, a move with no button. SGR reports end in M for a press and m
// for a release. The classic form sends button, column and row as single bytes raised by 32, and
// its release does not say which button, hence -1. Columns and rows count from 1.
const MouseCase kMouse[] = {
    {"SgrLeftPress", "\x1b[<0;10;5M", {{K::Press, 0, 10, 5}}},
    {"SgrRightPress", "\x1b[<2;1;1M", {{K::Press, 2, 1, 1}}},
    {"SgrLeftRelease", "\x1b[<0;10;5m", {{K::Release, 0, 10, 5}}},
    {"SgrMoveNoButton", "\x1b[<35;120;40M", {{K::Move, -1, 120, 40}}},
    {"SgrDragLeft", "\x1b[<32;3;4M", {{K::Move, 0, 3, 4}}},
    {"SgrCtrlLeftPress", "\x1b[<16;3;4M", {{K::Press, 0, 3, 4}}},
    {"SgrWheelUp", "\x1b[<64;3;4M", {{K::WheelUp, 0, 3, 4}}},
    {"SgrWheelDown", "\x1b[<65;3;4M", {{K::WheelDown, 0, 3, 4}}},
    {"ClassicLeftPress", std::string("\x1b[M") + char(32 + 0) + char(32 + 10) + char(32 + 5), {{K::Press, 0, 10, 5}}},
    {"ClassicRelease", std::string("\x1b[M") + char(32 + 3) + char(32 + 10) + char(32 + 5), {{K::Release, -1, 10, 5}}},
    {"ClassicMove", std::string("\x1b[M") + char(32 + 35) + char(32 + 11) + char(32 + 5), {{K::Move, -1, 11, 5}}},
};

TEST_P(MouseTable, DecodesReports) {
  const MouseCase& c = GetParam();
  InputDecoder d;
  const auto events = DecodeAll(c.bytes, d);
  std::vector<MouseReport> got;
  for (const InputEvent& e : events) {
    EXPECT_TRUE(e.IsMouse) << c.name << ": a mouse report came out as a key";
    if (e.IsMouse) got.push_back(e.Mouse);
  }
  // Must stop the test on a mismatch, because the loop below indexes both lists by the same i.
  ASSERT_EQ(got.size(), c.reports.size()) << c.name;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(static_cast<int>(got[i].What), static_cast<int>(c.reports[i].What)) << c.name;
    // Button is compared for presses and releases; in move and wheel rows its value does not
    // affect the result.
    if (got[i].What == K::Press || got[i].What == K::Release) {
      EXPECT_EQ(got[i].Button, c.reports[i].Button) << c.name;
    }
    EXPECT_EQ(got[i].Col, c.reports[i].Col) << c.name;
    EXPECT_EQ(got[i].Row, c.reports[i].Row) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Mouse, MouseTable, ::testing::ValuesIn(kMouse),
                         [](const auto& info) { return std::string(info.param.name); });

// The report must end exactly at its M: one byte too few or too many would add a key or swallow
// the b.
TEST(InputDecoderMouse, ReportBetweenKeysKeepsTheKeys) {
  InputDecoder d;
  const auto events = DecodeAll("a\x1b[<35;2;2Mb", d);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].Key.Char, 'a');
  EXPECT_TRUE(events[1].IsMouse);
  EXPECT_EQ(events[2].Key.Char, 'b');
}

}  // namespace
}  // namespace zeph::platform
