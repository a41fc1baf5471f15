// Fuzz target for the terminal input decoder. Byte 0 chooses the mode:
//  - even: the rest picks a run of well-formed keys and mouse reports (plain and control
//    characters, UTF-8, cursor, editing and function key sequences, SGR mouse reports, a lone
//    Esc followed by a pause). Their bytes arrive split at points the input chooses, with the
//    virtual clock moving less than the escape delay inside a sequence. What comes out is
//    exactly what was sent, in order.
//  - odd: the rest is raw bytes, split the same way and with pauses of any length; nothing is
//    checked but that the decoder ends every wait and never keeps more than a sequence.
#include "fuzz_support.h"
#include "platform/cp437.h"
#include "platform/terminal/input_decoder.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using zeph::fuzz::Fail;
using zeph::platform::InputDecoder;
using zeph::platform::InputEvent;
using zeph::platform::MouseReport;
namespace scan = zeph::platform::scan;

constexpr int kDelay = 25;

InputEvent Key(std::uint8_t ch, std::uint8_t sc) {
  InputEvent e;
  e.Key = {ch, sc};
  return e;
}

void Utf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// One well-formed thing a terminal sends: its bytes and what it means. `esc` marks the lone
// Esc key, which is only a key once the escape delay has passed.
struct Sent {
  std::string bytes;
  InputEvent event;
  bool esc = false;
};

Sent Pick(zeph::fuzz::Input& in) {
  std::uint8_t kind = in.Byte(), v = in.Byte();
  static const struct { const char* seq; std::uint8_t scan; } kSeq[] = {
      {"\x1b[A", scan::Up}, {"\x1b[B", scan::Down}, {"\x1b[C", scan::Right}, {"\x1b[D", scan::Left},
      {"\x1b[H", scan::Home}, {"\x1b[F", scan::End}, {"\x1bOA", scan::Up}, {"\x1bOD", scan::Left},
      {"\x1bOH", scan::Home}, {"\x1bOF", scan::End}, {"\x1bOP", scan::F1}, {"\x1bOS", scan::F1 + 3},
      {"\x1b[2~", scan::Ins}, {"\x1b[3~", scan::Del}, {"\x1b[5~", scan::PgUp}, {"\x1b[6~", scan::PgDn},
      {"\x1b[1~", scan::Home}, {"\x1b[4~", scan::End}, {"\x1b[15~", scan::F1 + 4},
      {"\x1b[21~", scan::F10}, {"\x1b[1;5C", scan::CtrlRight}, {"\x1b[1;5D", scan::CtrlLeft},
      {"\x1b[1;5H", scan::CtrlHome}, {"\x1b[1;5F", scan::CtrlEnd}, {"\x1b[5;5~", scan::CtrlPgUp},
      {"\x1b[6;5~", scan::CtrlPgDn}, {"\x1b[1;2A", scan::Up}, {"\x1b[[A", scan::F1},
  };
  Sent s;
  switch (kind % 6) {
    case 0: {  // a printable character
      char c = static_cast<char>(0x20 + v % 0x5F);
      s.bytes = c;
      s.event = Key(static_cast<std::uint8_t>(c), 0);
      break;
    }
    case 1: {  // a control key
      std::uint8_t c = static_cast<std::uint8_t>(1 + v % 26);
      s.bytes = static_cast<char>(c);
      s.event = c == 8 ? Key(8, scan::Backspace) : c == 9 ? Key(9, scan::Tab)
              : c == 13 ? Key(13, scan::Enter) : Key(c, 0);
      break;
    }
    case 2: {  // a character of code page 437 typed as UTF-8 (0xFF, the no-break space, is no key)
      std::uint8_t b = static_cast<std::uint8_t>(0x80 + v % 0x7F);
      Utf8(s.bytes, zeph::platform::Cp437ToUnicode(b));
      s.event = Key(b, 0);
      break;
    }
    case 3: {
      const auto& k = kSeq[v % (sizeof kSeq / sizeof kSeq[0])];
      s.bytes = k.seq;
      s.event = Key(0, k.scan);
      break;
    }
    case 4: {  // an SGR mouse report
      int button = v % 3, col = 1 + in.Byte(), row = 1 + in.Byte();
      bool release = kind & 0x80;
      s.bytes = "\x1b[<" + std::to_string(button) + ";" + std::to_string(col) + ";" +
                std::to_string(row) + (release ? "m" : "M");
      s.event.IsMouse = true;
      s.event.Mouse = {release ? MouseReport::Kind::Release : MouseReport::Kind::Press, button, col, row};
      break;
    }
    default:
      if (v & 1) {
        s.bytes = "\x7f";
        s.event = Key(8, scan::Backspace);
      } else {
        s.bytes = "\x1b";
        s.event = Key(27, scan::Esc);
        s.esc = true;
      }
  }
  return s;
}

bool Same(const InputEvent& a, const InputEvent& b) {
  if (a.IsMouse != b.IsMouse) return false;
  if (a.IsMouse) return a.Mouse == b.Mouse;
  return a.Key.Char == b.Key.Char && a.Key.Scan == b.Key.Scan;
}

// Splits come from a small generator seeded by the input, so that one input always splits alike.
struct Splitter {
  std::uint32_t state;
  std::size_t Next(std::size_t left) {
    state = state * 1103515245u + 12345u;
    return 1 + (state >> 16) % (left < 8 ? left : 8);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zeph::fuzz::Input in(data, size);
  std::uint8_t mode = in.Byte();
  Splitter split{in.Word() * 2654435761u};
  InputDecoder decoder(kDelay);
  std::vector<InputEvent> out;
  std::uint64_t now = 1000;

  if (mode & 1) {
    std::string_view raw = in.Rest();
    for (std::size_t at = 0; at < raw.size();) {
      std::size_t n = std::min(split.Next(raw.size() - at), raw.size() - at);
      decoder.Feed(reinterpret_cast<const std::uint8_t*>(raw.data() + at), n, now, out);
      at += n;
      now += split.state >> 28;  // 0 to 15 ms, sometimes past the delay between chunks
      int wait = decoder.MsUntilExpiry(now);
      if (wait > kDelay) Fail("a wait longer than the escape delay");
      if (wait == 0) decoder.Expire(now, out);
    }
    now += kDelay;
    decoder.Expire(now, out);
    if (decoder.Waiting()) Fail("something still waits after the delay");
    return 0;
  }

  std::vector<InputEvent> expected;
  std::string pending;  // the bytes of the keys since the last pause
  auto feed = [&](bool pause) {
    for (std::size_t at = 0; at < pending.size();) {
      std::size_t n = split.Next(pending.size() - at);
      if (decoder.Waiting() && decoder.MsUntilExpiry(now) == 0) Fail("a sequence expired inside its delay");
      decoder.Feed(reinterpret_cast<const std::uint8_t*>(pending.data() + at), n, now, out);
      at += n;
      now += (split.state >> 30) & 1;  // at most a millisecond between the parts
    }
    pending.clear();
    if (pause) {
      now += kDelay;
      if (decoder.MsUntilExpiry(now) != (decoder.Waiting() ? 0 : -1)) Fail("the wait does not end after the delay");
      decoder.Expire(now, out);
    }
  };
  for (int n = 0; n < 512 && !in.Empty(); ++n) {
    Sent s = Pick(in);
    pending += s.bytes;
    expected.push_back(s.event);
    if (s.esc) feed(true);
    // A sequence's parts arrive within the delay; between keys time may pass.
    else if (pending.size() > 64) feed(false), now += split.state >> 29;
  }
  feed(true);
  for (std::size_t i = 0; i < std::max(out.size(), expected.size()); ++i) {
    if (i < out.size() && i < expected.size() && Same(out[i], expected[i])) continue;
    auto show = [](const char* what, const std::vector<InputEvent>& v, std::size_t i) {
      if (i >= v.size()) std::fprintf(stderr, "%s #%zu: none\n", what, i);
      else if (v[i].IsMouse) std::fprintf(stderr, "%s #%zu: mouse %d button %d at %d,%d\n", what, i,
                                        static_cast<int>(v[i].Mouse.What), v[i].Mouse.Button, v[i].Mouse.Col, v[i].Mouse.Row);
      else std::fprintf(stderr, "%s #%zu: key %d scan %d\n", what, i, v[i].Key.Char, v[i].Key.Scan);
    };
    show("sent", expected, i);
    show("decoded", out, i);
    Fail("the decoder reported an event that was not sent");
  }
  return 0;
}
