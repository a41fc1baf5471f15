// Two upper-case hexadecimal digits of a byte, high nibble first, as the view prints them.
#pragma once

#include <cstdint>
#include <string>

namespace zeph {

inline std::string ByteToHexLocal(std::uint8_t b) {
  static constexpr char digits[] = "0123456789ABCDEF";
  return std::string{digits[b >> 4], digits[b & 15]};
}

}  // namespace zeph
