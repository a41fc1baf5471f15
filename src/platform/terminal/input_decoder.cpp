#include "platform/terminal/input_decoder.h"

#include "platform/cp437.h"

#include <string_view>

namespace zeph::platform {
namespace {

// Longest escape sequence we wait for; anything longer is garbage and is dropped.
constexpr std::size_t kMaxSequence = 32;

void EmitKey(std::vector<InputEvent>& out, std::uint8_t ch, std::uint8_t scanCode) {
  InputEvent e;
  e.Key = RawKey{ch, scanCode};
  out.push_back(e);
}
void EmitExtended(std::vector<InputEvent>& out, std::uint8_t scanCode) { EmitKey(out, 0, scanCode); }
void EmitEsc(std::vector<InputEvent>& out) { EmitKey(out, key::Esc, scan::Esc); }

void EmitMouse(std::vector<InputEvent>& out, MouseReport m) {
  InputEvent e;
  e.IsMouse = true;
  e.Mouse = m;
  out.push_back(e);
}

// The numbers of a parameter string "1;5"; missing ones read as `dflt`.
struct Params {
  int v[4] = {0, 0, 0, 0};
  int count = 0;
  int Get(int i, int dflt) const { return i < count && v[i] > 0 ? v[i] : dflt; }
};
Params ParseParams(std::string_view s) {
  Params p;
  int cur = 0;
  bool any = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      if (cur < 100000) cur = cur * 10 + (c - '0');
      any = true;
    } else if (c == ';') {
      if (p.count < 4) p.v[p.count++] = cur;
      cur = 0;
      any = true;
    }
  }
  if (any && p.count < 4) p.v[p.count++] = cur;
  return p;
}

// xterm's modifier parameter is 1 + (shift 1, alt 2, ctrl 4).
bool CtrlIn(int modifier) { return modifier >= 2 && ((modifier - 1) & 4) != 0; }

// Home, Up, Down, ... from the final letter of CSI or SS3 sequences; false if not a key.
bool CursorLetter(char fin, bool ctrl, std::vector<InputEvent>& out) {
  switch (fin) {
    case 'A': EmitExtended(out, scan::Up); return true;
    case 'B': EmitExtended(out, scan::Down); return true;
    case 'C': EmitExtended(out, ctrl ? scan::CtrlRight : scan::Right); return true;
    case 'D': EmitExtended(out, ctrl ? scan::CtrlLeft : scan::Left); return true;
    case 'H': EmitExtended(out, ctrl ? scan::CtrlHome : scan::Home); return true;
    case 'F': EmitExtended(out, ctrl ? scan::CtrlEnd : scan::End); return true;
    case 'P': case 'Q': case 'R': case 'S':
      EmitExtended(out, static_cast<std::uint8_t>(scan::F1 + (fin - 'P')));
      return true;
    default: return false;
  }
}

// The "ESC [ n ~" family (and rxvt's ^ for Ctrl, $ for Shift, @ for both).
void TildeKey(int n, bool ctrl, std::vector<InputEvent>& out) {
  switch (n) {
    case 1: case 7: EmitExtended(out, ctrl ? scan::CtrlHome : scan::Home); return;
    case 4: case 8: EmitExtended(out, ctrl ? scan::CtrlEnd : scan::End); return;
    case 2: EmitExtended(out, scan::Ins); return;
    case 3: EmitExtended(out, scan::Del); return;
    case 5: EmitExtended(out, ctrl ? scan::CtrlPgUp : scan::PgUp); return;
    case 6: EmitExtended(out, ctrl ? scan::CtrlPgDn : scan::PgDn); return;
    default: break;
  }
  if (n >= 11 && n <= 15) EmitExtended(out, static_cast<std::uint8_t>(scan::F1 + (n - 11)));
  else if (n >= 17 && n <= 21) EmitExtended(out, static_cast<std::uint8_t>(scan::F1 + 5 + (n - 17)));
  // F11, F12 and anything else: the PC keyboard of this program has no such key.
}

// The button byte of xterm mouse reports: low two bits the button (3 = none or released),
// 32 motion, 64 wheel; shift, alt and ctrl (4, 8, 16) do not matter here.
void MouseFromButton(int cb, bool release, int col, int row, std::vector<InputEvent>& out) {
  MouseReport m;
  m.Col = col;
  m.Row = row;
  const int low = cb & 3;
  if (cb & 64) {
    if (low > 1) return;  // sideways wheel
    m.What = low == 0 ? MouseReport::Kind::WheelUp : MouseReport::Kind::WheelDown;
  } else if (cb & 128) {
    return;  // extra buttons
  } else if (cb & 32) {
    m.What = MouseReport::Kind::Move;
    m.Button = low == 3 ? -1 : low;
  } else if (release || low == 3) {
    m.What = MouseReport::Kind::Release;
    m.Button = release ? low : -1;
  } else {
    m.What = MouseReport::Kind::Press;
    m.Button = low;
  }
  EmitMouse(out, m);
}

void DecodeCsi(std::string_view params, char fin, std::vector<InputEvent>& out) {
  if (!params.empty() && params[0] == '<') {
    if (fin != 'M' && fin != 'm') return;
    const Params p = ParseParams(params.substr(1));
    if (p.count < 3) return;
    MouseFromButton(p.v[0], fin == 'm', p.v[1], p.v[2], out);
    return;
  }
  if (!params.empty() && (params[0] < '0' || params[0] > ';')) return;  // private replies
  const Params p = ParseParams(params);
  const bool ctrl = CtrlIn(p.Get(1, 1));
  switch (fin) {
    case '~': TildeKey(p.Get(0, 0), ctrl, out); return;
    case '^': case '@': TildeKey(p.Get(0, 0), true, out); return;
    case '$': TildeKey(p.Get(0, 0), false, out); return;
    case 'Z': EmitKey(out, 0, scan::Tab); return;  // Shift-Tab, as the PC reports it
    case 'a': EmitExtended(out, scan::Up); return;  // rxvt: Shift with the arrows
    case 'b': EmitExtended(out, scan::Down); return;
    case 'c': EmitExtended(out, scan::Right); return;
    case 'd': EmitExtended(out, scan::Left); return;
    default: CursorLetter(fin, ctrl, out); return;
  }
}

void DecodeSs3(std::string_view digits, char fin, std::vector<InputEvent>& out) {
  const bool ctrl = CtrlIn(ParseParams(digits).Get(0, 1));
  if (CursorLetter(fin, ctrl, out)) return;
  switch (fin) {
    case 'a': EmitExtended(out, scan::Up); return;  // rxvt: Ctrl with the arrows
    case 'b': EmitExtended(out, scan::Down); return;
    case 'c': EmitExtended(out, scan::CtrlRight); return;
    case 'd': EmitExtended(out, scan::CtrlLeft); return;
    case 'M': EmitKey(out, key::Enter, scan::Enter); return;  // keypad Enter
    case 'X': EmitKey(out, '=', 0); return;
    default: break;
  }
  // The keypad in application mode: j to y are * + , - . / and 0 to 9.
  if (fin >= 'j' && fin <= 'y') EmitKey(out, static_cast<std::uint8_t>("*+,-./0123456789"[fin - 'j']), 0);
}

bool IsCsiFinal(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || c == '$'; }
bool IsCsiBody(unsigned char c) { return c >= 0x20 && c <= 0x3F; }

void EmitCodePoint(char32_t cp, std::vector<InputEvent>& out) {
  std::uint8_t b = 0;
  if (UnicodeToCp437(cp, b)) EmitKey(out, b, 0);
}

std::size_t DecodeEscape(std::string_view p, bool final, std::vector<InputEvent>& out) {
  // Not complete yet: wait, or at the deadline take the Esc as typed and go on after it.
  auto incomplete = [&]() -> std::size_t {
    if (!final) return 0;
    EmitEsc(out);
    return 1;
  };
  if (p.size() < 2) return incomplete();
  const char c = p[1];
  if (c == '[') {
    if (p.size() < 3) return incomplete();
    if (p[2] == '[') {  // Linux console: ESC [ [ A to E are F1 to F5
      if (p.size() < 4) return incomplete();
      if (p[3] >= 'A' && p[3] <= 'E') EmitExtended(out, static_cast<std::uint8_t>(scan::F1 + (p[3] - 'A')));
      return 4;
    }
    if (p[2] == 'M') {  // classic mouse report: three bytes of button, column, row (+32)
      if (p.size() < 6) return incomplete();
      const auto at = [&](std::size_t i) { return static_cast<unsigned char>(p[i]) - 32; };
      MouseFromButton(at(3), false, at(4), at(5), out);
      return 6;
    }
    std::size_t i = 2;
    while (i < p.size()) {
      const auto ch = static_cast<unsigned char>(p[i]);
      if (IsCsiFinal(ch)) {
        // Nothing we know is that long: drop it whole rather than type its digits.
        if (i < kMaxSequence) DecodeCsi(p.substr(2, i - 2), static_cast<char>(ch), out);
        return i + 1;
      }
      if (!IsCsiBody(ch)) return i;  // broken off: drop what came so far
      ++i;
    }
    return incomplete();
  }
  if (c == 'O') {
    std::size_t i = 2;
    while (i < p.size() && p[i] >= '0' && p[i] <= '9' && i < 4) ++i;
    if (i >= p.size()) return incomplete();
    DecodeSs3(p.substr(2, i - 2), p[i], out);
    return i + 1;
  }
  // Esc followed by anything else (Alt with a key, or Esc typed just before a key): the Esc
  // is a key of its own and the next byte is decoded on its own.
  EmitEsc(out);
  return 1;
}

std::size_t DecodeUtf8(std::string_view p, bool final, std::vector<InputEvent>& out) {
  const auto lead = static_cast<unsigned char>(p[0]);
  std::size_t len = 0;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) len = 2, cp = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) len = 3, cp = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) len = 4, cp = lead & 0x07;
  // Not UTF-8: a terminal set to Latin-1 sends ä as the single byte 0xE4.
  auto latin1 = [&]() -> std::size_t {
    EmitCodePoint(lead, out);
    return 1;
  };
  if (len == 0) return latin1();
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= p.size()) return final ? latin1() : 0;
    const auto cont = static_cast<unsigned char>(p[i]);
    if ((cont & 0xC0) != 0x80) return latin1();
    cp = (cp << 6) | (cont & 0x3F);
  }
  EmitCodePoint(cp, out);
  return len;
}

std::size_t DecodeOne(std::string_view p, bool final, std::vector<InputEvent>& out) {
  const auto b = static_cast<unsigned char>(p[0]);
  if (b == 0x1B) return DecodeEscape(p, final, out);
  if (b >= 0x80) return DecodeUtf8(p, final, out);
  switch (b) {
    case 13: EmitKey(out, key::Enter, scan::Enter); break;
    case 9: EmitKey(out, key::Tab, scan::Tab); break;
    case 8: case 0x7F: EmitKey(out, key::Backspace, scan::Backspace); break;
    case 0: break;  // Ctrl-Space: the PC has no character for it
    default: EmitKey(out, b, 0); break;
  }
  return 1;
}

}  // namespace

void InputDecoder::Feed(const std::uint8_t* bytes, std::size_t n, std::uint64_t nowMs,
                        std::vector<InputEvent>& out) {
  pending_.append(reinterpret_cast<const char*>(bytes), n);
  Run(false, out);
  if (!pending_.empty()) pendingSince_ = nowMs;
}

int InputDecoder::MsUntilExpiry(std::uint64_t nowMs) const {
  if (pending_.empty()) return -1;
  const std::uint64_t due = pendingSince_ + static_cast<std::uint64_t>(escapeDelayMs_);
  return nowMs >= due ? 0 : static_cast<int>(due - nowMs);
}

void InputDecoder::Expire(std::uint64_t nowMs, std::vector<InputEvent>& out) {
  if (pending_.empty() || MsUntilExpiry(nowMs) > 0) return;
  Run(true, out);
}

void InputDecoder::Run(bool final, std::vector<InputEvent>& out) {
  const std::string_view all = pending_;
  std::size_t used = 0;
  while (used < all.size()) {
    const std::size_t n = DecodeOne(all.substr(used), final, out);
    if (n == 0) break;
    used += n;
  }
  pending_.erase(0, used);
}

}  // namespace zeph::platform
