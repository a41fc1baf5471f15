#include "tools/hex_output.h"

#include <algorithm>
#include <cstdio>

namespace zeph {

namespace {
int Length(const CodeImage& image) { return std::clamp<int>(image.CodeEnd + 1, 0, CodeImageSize); }

std::string Record(int type, unsigned address, const std::uint8_t* data, int n) {
  char buf[16];
  unsigned sum = static_cast<unsigned>(n) + ((address >> 8) & 0xFF) + (address & 0xFF) + static_cast<unsigned>(type);
  std::snprintf(buf, sizeof buf, ":%02X%04X%02X", n, address & 0xFFFF, type);
  std::string line = buf;
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", data[i]);
    line += buf;
    sum += data[i];
  }
  std::snprintf(buf, sizeof buf, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + buf;
}
}  // namespace

std::string CodeFileBytes(const CodeImage& image) {
  return std::string(reinterpret_cast<const char*>(image.Bytes.data()), static_cast<std::size_t>(Length(image)));
}

std::string IntelHex(const CodeImage& image, int startPage) {
  std::string out;
  const int n = Length(image);
  unsigned upper = 0;
  for (int i = 0; i < n;) {
    unsigned address = static_cast<unsigned>(startPage) * 256 + static_cast<unsigned>(i);
    // A record never crosses a 64 KB boundary; above it an extended linear address leads.
    if ((address >> 16) != upper) {
      upper = address >> 16;
      std::uint8_t ext[2] = {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)};
      out += Record(4, 0, ext, 2);
    }
    int count = std::min({16, n - i, static_cast<int>(0x10000 - (address & 0xFFFF))});
    out += Record(0, address, image.Bytes.data() + i, count);
    i += count;
  }
  out += ":00000001FF\n";
  return out;
}

}  // namespace zeph
