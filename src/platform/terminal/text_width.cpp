/*
 * Turns mixed UTF-8 and code page 437 bytes into wide characters, then measures or cuts them by
 * terminal column. Measuring and cutting share one width rule, which rests on wcwidth and so on
 * the current locale.
 */
#include "platform/terminal/text_width.h"

#include "platform/cp437.h"

#include <cwchar>

namespace zeph::platform {
namespace {

int WidthOf(wchar_t w) {
  const int n = wcwidth(w);
  return n < 0 ? 1 : n;
}

}  // namespace

std::wstring ToWide(std::string_view text) {
  std::wstring out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (lead < 0x80) len = 1, cp = lead;
    else if (lead >= 0xC2 && lead <= 0xDF) len = 2, cp = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) len = 3, cp = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) len = 4, cp = lead & 0x07;
    bool ok = len > 0 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Only the bad lead byte is consumed, so what follows is decoded afresh: in 0x81 'r', 0x81
    // becomes one glyph and 'r' stays itself.
    if (!ok) {
      cp = Cp437Glyph(lead);
      len = 1;
    }
    // Control characters would move the terminal's cursor: show them as the PC does.
    if (cp < 0x20 || cp == 0x7F) cp = Cp437Glyph(static_cast<std::uint8_t>(cp));
    out.push_back(static_cast<wchar_t>(cp));
    i += len;
  }
  return out;
}

int DisplayWidth(const std::wstring& text) {
  int n = 0;
  for (wchar_t w : text) n += WidthOf(w);
  return n;
}

std::wstring CutToWidth(const std::wstring& text, int columns) {
  std::wstring out;
  int used = 0;
  for (wchar_t w : text) {
    const int n = WidthOf(w);
    // A two-column character that would cross the limit ends the cut: two of them in 3 columns
    // leave one.
    if (used + n > columns) break;
    out.push_back(w);
    used += n;
  }
  return out;
}

}  // namespace zeph::platform
