// The lines of the board panel: what the running program does to its output ports (P1 and P3
// of the 8051, P1, P2 and BUS of the 8048), as numbers and as eight lamps each (bit 7 on the left, a lit lamp for a 1). The lines are UTF-8, for the spare
// rows or columns of the terminal beside the 80 x 25 screen.
#pragma once

#include "platform/serial/program_engine.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zeph::platform {

// The board's state, the bit numbers, a line per port; then the engine's message when the
// last program could not run.
std::vector<std::string> BoardPanelLines(const ProgramEngine& engine);

// Columns a message line of the panel takes at most.
inline constexpr std::size_t PanelMessageWidth = 30;

// One port line, e.g. "P1  $55  85  ○ ● ○ ● ○ ● ○ ●" or "BUS $55  85  ...".
std::string PortPanelLine(int port, std::uint8_t value);
std::string PortPanelLine(const char* name, std::uint8_t value);

// Code page 437 text (the board's messages) as UTF-8; other bytes above 127 become '?'.
std::string Cp437ToUtf8(const std::string& text);

}  // namespace zeph::platform
