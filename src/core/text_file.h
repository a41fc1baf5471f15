// The text files the program reads: where a line ends, and how large each kind may be. Source,
// table, help and configuration files all split their lines by this one rule, so a file written
// by a DOS editor (CR LF) and one written by a Linux editor (LF alone) read the same.
#pragma once

#include <cstddef>
#include <string_view>

namespace zeph {

// True when the byte at `i` ends a line: a carriage return, or a line feed that does not follow
// one (a line feed right after a carriage return belongs to that line end, and readers that go
// byte by byte skip it like any other control byte).
constexpr bool EndsLine(std::string_view bytes, std::size_t i) {
  if (i >= bytes.size()) return false;
  if (bytes[i] == '\r') return true;
  return bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r');
}

// The length of the line end that starts at `i`: 0 when none does, 2 for CR LF, else 1.
constexpr std::size_t LineEndLength(std::string_view bytes, std::size_t i) {
  if (!EndsLine(bytes, i)) return 0;
  return bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n' ? 2 : 1;
}

// The first line end at or after `from` (bytes.size() when there is none).
constexpr std::size_t FindLineEnd(std::string_view bytes, std::size_t from) {
  // By the library's search for a byte rather than a look at each one: a help file is searched
  // line by line from its start for every topic shown.
  while (from < bytes.size()) {
    std::size_t lf = bytes.find('\n', from);
    std::size_t stop = lf == std::string_view::npos ? bytes.size() : lf;
    std::size_t cr = bytes.substr(from, stop - from).find('\r');
    if (cr != std::string_view::npos) return from + cr;
    if (lf == std::string_view::npos || EndsLine(bytes, lf)) return stop;
    from = lf + 1;  // the line feed of a CR LF whose CR lies before `from`
  }
  return bytes.size();
}

// The largest files each reader takes; a larger one is refused with a message (a table is cut
// and says so). A source holds at most 65535 lines (line numbers are 16-bit) of 255 characters
// and their line ends; a help file is read whole at every call; a configuration file has nine
// short lines.
inline constexpr std::size_t MaxSourceBytes = std::size_t{65535} * 257;
inline constexpr std::size_t MaxHelpBytes = std::size_t{1} << 20;
inline constexpr std::size_t MaxConfigBytes = std::size_t{64} << 10;

}  // namespace zeph
