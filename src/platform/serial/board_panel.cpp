#include "platform/serial/board_panel.h"

#include <cstdio>

namespace zeph::platform {

namespace {
constexpr const char* LampOn = "\xE2\x97\x8F";   // U+25CF black circle
constexpr const char* LampOff = "\xE2\x97\x8B";  // U+25CB white circle
}  // namespace

std::string PortPanelLine(int port, std::uint8_t value) {
  char head[32];
  std::snprintf(head, sizeof head, "P%d  $%02X %3u ", port, value, value);
  std::string line = head;
  for (int bit = 7; bit >= 0; --bit) {
    line += ' ';
    line += (value >> bit) & 1 ? LampOn : LampOff;
  }
  return line;
}

std::vector<std::string> BoardPanelLines(const ProgramEngine& engine) {
  std::vector<std::string> lines;
  lines.push_back(engine.Running() ? "BRIX-Board: Programm l\xC3\xA4uft"
                                   : "BRIX-Board: Lader");
  lines.push_back("             7 6 5 4 3 2 1 0");
  lines.push_back(PortPanelLine(1, engine.Port(1)));
  lines.push_back(PortPanelLine(3, engine.Port(3)));
  return lines;
}

}  // namespace zeph::platform
