// Code page 437 as the terminal shows it and as typed text comes back from it.
#pragma once

#include <cstdint>

namespace zeph::platform {

// The glyph a screen cell with this byte shows. The control range shows the PC's symbols
// (smileys, arrows, note signs), except that 0x00, the bell 0x07 and 0xFF show as a blank: a
// bell is a sound, not a picture.
char32_t Cp437Glyph(std::uint8_t byte);

// The character a byte stands for in text and names: the glyph table itself, with 0xFF the
// no-break space it is, never the blank the screen shows for it.
char32_t Cp437ToUnicode(std::uint8_t byte);

// The code page 437 byte for a typed character, false when there is none. Only printable
// bytes (0x20 to 0x7E, 0x80 to 0xFE) come back: a typed symbol never turns into a control code.
bool UnicodeToCp437(char32_t codePoint, std::uint8_t& byte);

}  // namespace zeph::platform
