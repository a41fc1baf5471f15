#include "core/number.h"

namespace zeph {

std::int32_t ParseNumber(std::string_view t) {
  if (t.empty()) return 0;
  std::int64_t v = 0;
  if (t[0] == '$') {
    if (t.size() == 1 || t.size() > 9) return 0;
    for (std::size_t i = 1; i < t.size(); ++i) {
      char c = t[i];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return 0;
      v = v * 16 + d;
    }
    // Eight hex digits fill 32 bits; above 0x7FFFFFFF they read as negative, as they would
    // have been stored.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  }
  std::size_t i = 0;
  bool neg = false;
  if (t[0] == '+' || t[0] == '-') { neg = t[0] == '-'; i = 1; }
  if (i == t.size()) return 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
    if (v > 2147483648LL) return 0;
  }
  if (neg) v = -v;
  if (v > 2147483647LL) return 0;
  return static_cast<std::int32_t>(v);
}

}  // namespace zeph
