// The lines of the board panel: the levels at the ports' pins (P1 and P3 of the 8051, P4 and
// P5 as well on the 80535, P1, P2 and BUS of the 8048) as a number and as eight lamps each
// (bit 7 on the left, a lit lamp for a 1, a triangle where a switch pulls the pin low), and
// the 8048's T0, T1 and INT. The lines are UTF-8 and at most PanelWidth columns wide, so that
// the panel is complete in the 22 columns right of the 80 x 25 screen and, laid out side by
// side, in three rows below it. A click on a lamp toggles that pin's switch.
#pragma once

#include "board/program_engine.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zeph::board {

// The board's state, the bit numbers, a line per port; then the engine's message when the
// last program could not run.
std::vector<std::string> BoardPanelLines(const ProgramEngine& engine);

// Columns a line of the panel takes at most.
inline constexpr std::size_t PanelWidth = 21;
inline constexpr std::size_t PanelMessageWidth = PanelWidth;

// One port line, e.g. "P1  $55 ○●○●○●○●" or "BUS $55 ○●○●○●○●"; `outside` has a 0 where a
// switch pulls the pin low.
std::string PortPanelLine(int port, std::uint8_t value, std::uint8_t outside = 0xFF);
std::string PortPanelLine(const char* name, std::uint8_t value, std::uint8_t outside = 0xFF);

// A click on column `col` (from 0) of panel line `line` (from 0): a lamp of an input toggles
// its switch. Returns true when a switch moved.
bool ClickBoardPanel(ProgramEngine& engine, int line, int col);

// Code page 437 text (the board's messages) as UTF-8; other bytes above 127 become '?'.
std::string Cp437ToUtf8(const std::string& text);

}  // namespace zeph::board
