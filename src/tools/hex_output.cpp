#include "tools/hex_output.h"

#include <algorithm>

namespace zeph {

namespace {
int Length(const CodeImage& image) { return std::clamp<int>(image.CodeEnd + 1, 0, CodeImageSize); }

void Hex(std::string& out, unsigned byte) {
  static const char digits[] = "0123456789ABCDEF";
  out += digits[(byte >> 4) & 15];
  out += digits[byte & 15];
}

void Record(std::string& out, int type, unsigned address, const std::uint8_t* data, int n) {
  unsigned sum = static_cast<unsigned>(n) + ((address >> 8) & 0xFF) + (address & 0xFF) + static_cast<unsigned>(type);
  out += ':';
  Hex(out, static_cast<unsigned>(n));
  Hex(out, (address >> 8) & 0xFF);
  Hex(out, address & 0xFF);
  Hex(out, static_cast<unsigned>(type));
  for (int i = 0; i < n; ++i) {
    Hex(out, data[i]);
    sum += data[i];
  }
  Hex(out, (0x100 - (sum & 0xFF)) & 0xFF);
  out += '\n';
}
}  // namespace

std::string CodeFileBytes(const CodeImage& image) {
  return std::string(reinterpret_cast<const char*>(image.Bytes.data()), static_cast<std::size_t>(Length(image)));
}

std::string IntelHex(const CodeImage& image, int startPage) {
  std::string out;
  const int n = Length(image);
  out.reserve(static_cast<std::size_t>(n / 16 + 2) * 44);
  unsigned upper = 0;
  for (int i = 0; i < n;) {
    unsigned address = static_cast<unsigned>(startPage) * 256 + static_cast<unsigned>(i);
    // A record never crosses a 64 KB boundary; above it an extended linear address leads.
    if ((address >> 16) != upper) {
      upper = address >> 16;
      std::uint8_t ext[2] = {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)};
      Record(out, 4, 0, ext, 2);
    }
    int count = std::min({16, n - i, static_cast<int>(0x10000 - (address & 0xFFFF))});
    Record(out, 0, address, image.Bytes.data() + i, count);
    i += count;
  }
  out += ":00000001FF\n";
  return out;
}

}  // namespace zeph
