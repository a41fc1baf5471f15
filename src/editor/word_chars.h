// The characters that make up words for the word commands, delete word and whole-word search:
// digits, letters and the German letters of code page 437.
#pragma once

namespace zeph {

inline bool IsWordCharacter(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         c == 0x81 || c == 0x84 || c == 0x8E || c == 0x94 || c == 0x99 || c == 0x9A || c == 0xE1;
}

}  // namespace zeph
