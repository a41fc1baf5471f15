// Length-limited strings with 1-based positions.
//
// The program's texts behave like the length-prefixed strings of its file formats: at most 255
// characters unless a caller gives a smaller maximum, storing a longer text cuts it, positions
// count from 1, comparison is byte by byte and upper-casing changes only a to z. These helpers
// keep that arithmetic in one place; a std::string holds the bytes (code page 437).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zeph {

inline constexpr std::size_t MaxStr = 255;

// Cuts `s` to at most `max` characters, in place, and returns it.
inline std::string& Cut(std::string& s, std::size_t max = MaxStr) {
  if (s.size() > max) s.resize(max);
  return s;
}

// A copy of `s` cut to `max` characters.
inline std::string Cutted(std::string_view s, std::size_t max = MaxStr) {
  return std::string(s.substr(0, s.size() > max ? max : s.size()));
}

// The character at 1-based position `pos`, or 0 outside the string.
inline unsigned char At(std::string_view s, long pos) {
  if (pos < 1 || static_cast<std::size_t>(pos) > s.size()) return 0;
  return static_cast<unsigned char>(s[static_cast<std::size_t>(pos - 1)]);
}

// `count` characters from 1-based position `pos`; out-of-range parts are simply left out.
inline std::string Copy(std::string_view s, long pos, long count) {
  if (pos < 1) { count += pos - 1; pos = 1; }
  if (count <= 0 || static_cast<std::size_t>(pos) > s.size()) return {};
  std::size_t start = static_cast<std::size_t>(pos - 1);
  std::size_t n = static_cast<std::size_t>(count);
  return std::string(s.substr(start, n));
}

// Removes `count` characters from 1-based position `pos` (what lies outside is ignored).
inline void Delete(std::string& s, long pos, long count) {
  if (pos < 1) { count += pos - 1; pos = 1; }
  if (count <= 0 || static_cast<std::size_t>(pos) > s.size()) return;
  s.erase(static_cast<std::size_t>(pos - 1), static_cast<std::size_t>(count));
}

// Inserts `what` before 1-based position `pos` (after the end appends) and cuts to `max`.
inline void Insert(std::string& s, std::string_view what, long pos, std::size_t max = MaxStr) {
  if (pos < 1) pos = 1;
  std::size_t at = static_cast<std::size_t>(pos - 1);
  if (at > s.size()) at = s.size();
  // Built anew rather than with insert(): cheaper to read and free of aliasing worries.
  std::string r;
  r.reserve(s.size() + what.size());
  r.append(s, 0, at).append(what).append(s, at, std::string::npos);
  s = std::move(Cut(r, max));
}

// 1-based position of the first `pattern` in `s`, 0 when absent.
inline long Pos(std::string_view pattern, std::string_view s) {
  if (pattern.empty()) return 0;
  std::size_t p = s.find(pattern);
  return p == std::string_view::npos ? 0 : static_cast<long>(p + 1);
}

inline unsigned char UpCase(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

inline std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(UpCase(static_cast<unsigned char>(c)));
  return r;
}

}  // namespace zeph
