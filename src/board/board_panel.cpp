#include "board/board_panel.h"

#include <cstdio>
#include <string>

namespace zeph::board {

namespace {
constexpr const char* LampOn = "\xE2\x97\x8F";     // U+25CF black circle
constexpr const char* LampOff = "\xE2\x97\x8B";    // U+25CB white circle
constexpr const char* LampPulled = "\xE2\x96\xBC";  // U+25BC black down-pointing triangle

// Where the lamps of a port line start, and the columns of the lines' lamps.
constexpr int LampColumn = 8;
struct LineLamp {
  const char* Name;
  int Col;
};
constexpr LineLamp LineLamps[] = {{"T0", 3}, {"T1", 8}, {"INT", 14}};

const InputReading* FindInput(const std::vector<InputReading>& inputs, const std::string& name) {
  for (const InputReading& in : inputs)
    if (name == in.Name) return &in;
  return nullptr;
}

// The lines above the ports: the board's state and the bit numbers.
constexpr int PortsFirstLine = 2;
}  // namespace

std::string PortPanelLine(int port, std::uint8_t value, std::uint8_t outside) {
  return PortPanelLine(("P" + std::to_string(port)).c_str(), value, outside);
}

std::string PortPanelLine(const char* name, std::uint8_t value, std::uint8_t outside) {
  char head[32];
  std::snprintf(head, sizeof head, "%-3.3s $%02X ", name, value);
  std::string line = head;
  for (int bit = 7; bit >= 0; --bit) {
    if (!((outside >> bit) & 1)) line += LampPulled;
    else line += (value >> bit) & 1 ? LampOn : LampOff;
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
  lines.push_back(engine.Running()    ? "Board: Programm l\xC3\xA4uft"
                  : message.empty() ? "Board: Lader"
                                    : "Board: Programm steht");
  lines.push_back("        76543210");
  const std::vector<InputReading> inputs = engine.Inputs();
  for (const PortReading& port : engine.Ports()) {
    const InputReading* in = FindInput(inputs, port.Name);
    lines.push_back(PortPanelLine(port.Name, port.Value, in && in->Bits == 8 ? in->Levels : 0xFF));
  }
  if (FindInput(inputs, "T0")) {
    std::string line;
    for (const LineLamp& lamp : LineLamps) {
      const InputReading* in = FindInput(inputs, lamp.Name);
      if (!line.empty()) line += ' ';
      line += lamp.Name;
      line += ' ';
      line += in && (in->Levels & 1) ? LampOn : LampOff;
    }
    lines.push_back(line);
  }
  // A message is broken between words to fit.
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

bool ClickBoardPanel(ProgramEngine& engine, int line, int col) {
  const std::vector<PortReading> ports = engine.Ports();
  const std::vector<InputReading> inputs = engine.Inputs();
  const int port = line - PortsFirstLine;
  if (port >= 0 && port < static_cast<int>(ports.size())) {
    const InputReading* in = FindInput(inputs, ports[static_cast<std::size_t>(port)].Name);
    const int bit = 7 - (col - LampColumn);
    if (!in || in->Bits != 8 || bit < 0 || bit > 7) return false;
    return engine.SetInput(in->Name, static_cast<std::uint8_t>(in->Levels ^ (1u << bit)));
  }
  if (port == static_cast<int>(ports.size()) && FindInput(inputs, "T0")) {
    for (const LineLamp& lamp : LineLamps) {
      const InputReading* in = FindInput(inputs, lamp.Name);
      if (in && col == lamp.Col) return engine.SetInput(in->Name, static_cast<std::uint8_t>(!(in->Levels & 1)));
    }
  }
  return false;
}

}  // namespace zeph::board
