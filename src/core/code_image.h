// The code image: what the compiler produces, the hex editor changes, code files store and the
// download sends. Byte i belongs at target address StartPage * 256 + i.
#pragma once

#include <array>
#include <cstdint>

namespace zeph {

inline constexpr int CodeImageSize = 8192;

struct CodeImage {
  std::array<std::uint8_t, CodeImageSize> Bytes{};
  std::int16_t CodeLength = 2;   // number of code bytes that count
  std::int16_t CodeEnd = 0;      // highest index written by the last compile

  void Reset() {
    Bytes.fill(0);
    CodeLength = 2;
    CodeEnd = 0;
  }
};

}  // namespace zeph
