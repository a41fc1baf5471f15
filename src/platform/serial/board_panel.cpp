#include "platform/serial/board_panel.h"

#include <cstdio>
#include <string>

namespace zeph::platform {

namespace {
constexpr const char* LampOn = "\xE2\x97\x8F";   // U+25CF black circle
constexpr const char* LampOff = "\xE2\x97\x8B";  // U+25CB white circle
}  // namespace

std::string PortPanelLine(int port, std::uint8_t value) {
  return PortPanelLine(("P" + std::to_string(port)).c_str(), value);
}

std::string PortPanelLine(const char* name, std::uint8_t value) {
  char head[32];
  std::snprintf(head, sizeof head, "%-3.3s $%02X %3u ", name, value, value);
  std::string line = head;
  for (int bit = 7; bit >= 0; --bit) {
    line += ' ';
    line += (value >> bit) & 1 ? LampOn : LampOff;
  }
  return line;
}

std::string Cp437ToUtf8(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case 0x81: out += "\xC3\xBC"; break;
      case 0x84: out += "\xC3\xA4"; break;
      case 0x94: out += "\xC3\xB6"; break;
      case 0x8E: out += "\xC3\x84"; break;
      case 0x99: out += "\xC3\x96"; break;
      case 0x9A: out += "\xC3\x9C"; break;
      case 0xE1: out += "\xC3\x9F"; break;
      default: out += c < 0x80 ? static_cast<char>(c) : '?';
    }
  }
  return out;
}

std::vector<std::string> BoardPanelLines(const ProgramEngine& engine) {
  std::vector<std::string> lines;
  const std::string message = engine.Message();
  lines.push_back(engine.Running()    ? "BRIX-Board: Programm l\xC3\xA4uft"
                  : message.empty() ? "BRIX-Board: Lader"
                                    : "BRIX-Board: Programm l\xC3\xA4uft nicht");
  lines.push_back("             7 6 5 4 3 2 1 0");
  for (const PortReading& port : engine.Ports()) lines.push_back(PortPanelLine(port.Name, port.Value));
  // The panel is as narrow as its port lines; a message is broken between words to fit.
  std::string line;
  std::size_t start = 0;
  while (start < message.size()) {
    std::size_t end = message.find(' ', start);
    std::string word = message.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? message.size() : end + 1;
    if (!line.empty() && line.size() + 1 + word.size() > PanelMessageWidth) {
      lines.push_back(Cp437ToUtf8(line));
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(Cp437ToUtf8(line));
  return lines;
}

}  // namespace zeph::platform
