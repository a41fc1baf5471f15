// How a PC attribute byte looks on a terminal: the 16 PC colours in the terminal's numbering,
// or bold and reverse video where the terminal (or the user, with NO_COLOR) has no colours.
#pragma once

#include <cstdint>

namespace zeph::platform {

enum class ColourDepth {
  Mono,     // no colours: intensity as bold, a light background as reverse video
  Eight,    // 8 colours: bright foregrounds as bold, bright backgrounds fall back to dark
  Sixteen,  // 16 colours for foreground and background
};

struct CellLook {
  int Fg = 7;  // terminal colour numbers (0 black, 1 red, 2 green, 3 yellow, 4 blue, ...)
  int Bg = 0;
  bool Bold = false;
  bool Reverse = false;
  bool operator==(const CellLook&) const = default;
};

// The PC orders its colours blue-green-red in the low three bits, terminals red-green-blue:
// the two outer bits swap places, intensity (bit 3) stays.
constexpr int PcToTerminalColour(int pc) {
  return (pc & 8) | ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2);
}

// The attribute's high nibble is the background with bit 7 as its intensity (no blinking).
CellLook LookOf(std::uint8_t attr, ColourDepth depth);

// The colour pair that shows fg on bg with `colours` (8 or 16) colours on a terminal with
// `pairs` colour pairs. Pair 0 is the terminal's own default; where the terminal offers a pair
// for every combination besides it, those are 1 and up. A terminal with exactly
// colours x colours pairs gets them numbered so that the brightest foreground on black is pair
// 0, which the backend then sets to that (PairZeroIsOurs()).
int PairOf(int fg, int bg, int colours, int pairs);
inline bool PairZeroIsOurs(int colours, int pairs) { return pairs <= colours * colours; }

}  // namespace zeph::platform
