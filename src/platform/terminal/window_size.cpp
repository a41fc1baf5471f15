/*
 * Builds the window queries and picks the terminal's replies out of mixed input. At each position
 * the scan tries a size reply, then a device reply; a match is skipped as a whole and anything
 * else is kept byte by byte. Both matchers return the matched length, with 0 for no match or a
 * reply cut short.
 */
#include "platform/terminal/window_size.h"

#include <cstddef>

namespace zeph::platform {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the reply "ESC [ 8 ; rows ; cols t" at `at`, or 0.
std::size_t SizeReplyAt(const std::string& s, std::size_t at, int& rows, int& cols) {
  if (s.compare(at, 4, "\x1b[8;") != 0) return 0;
  std::size_t i = at + 4;
  int v[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    // Five digits at most keep the value within int; a sixth fails the terminator check below.
    const std::size_t start = i;
    while (i < s.size() && IsDigit(s[i]) && i - start < 5) v[k] = v[k] * 10 + (s[i++] - '0');
    if (i == start || i >= s.size()) return 0;
    if (s[i] != (k == 0 ? ';' : 't')) return 0;
    ++i;
  }
  // Set only on a full match: ESC [8;24;80t gives rows 24, cols 80 and length 10.
  rows = v[0];
  cols = v[1];
  return i - at;
}

// Length of the reply "ESC [ ? digits and semicolons c" at `at`, or 0.
std::size_t DeviceReplyAt(const std::string& s, std::size_t at) {
  if (s.compare(at, 3, "\x1b[?") != 0) return 0;
  std::size_t i = at + 3;
  while (i < s.size() && (IsDigit(s[i]) || s[i] == ';') && i - at < 64) ++i;
  if (i >= s.size() || s[i] != 'c') return 0;
  return i + 1 - at;
}

}  // namespace

std::string WindowSizeQuery() { return "\x1b[18t\x1b[c"; }

std::string WindowResizeRequest(int rows, int cols) {
  return "\x1b[8;" + std::to_string(rows) + ";" + std::to_string(cols) + "t";
}

WindowSizeAnswer TakeWindowSizeAnswers(std::string& input) {
  WindowSizeAnswer a;
  std::string rest;
  for (std::size_t i = 0; i < input.size();) {
    int rows = 0, cols = 0;
    if (std::size_t n = SizeReplyAt(input, i, rows, cols); n > 0) {
      a.SizeReported = true;
      a.Rows = rows;
      a.Cols = cols;
      i += n;
    } else if (std::size_t d = DeviceReplyAt(input, i); d > 0) {
      a.DeviceAnswered = true;
      i += d;
    } else {
      rest.push_back(input[i++]);
    }
  }
  input.swap(rest);
  return a;
}

}  // namespace zeph::platform
