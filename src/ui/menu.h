// The one menu routine behind the menu bar, every pull-down and the small choice lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zeph {

class Console;
class Keys;

struct MenuColours {
  std::uint8_t Normal = 0x07;
  std::uint8_t Highlight = 0x78;
  bool HotLetters = true;
};

inline constexpr MenuColours DefaultMenuColours{0x07, 0x78, true};

// Exit markers in the high byte of a selection value.
inline constexpr std::uint16_t MenuLeftUp = 0x100;
inline constexpr std::uint16_t MenuRightDown = 0x200;
inline constexpr std::uint16_t MenuHelp = 0x8000;

// Builds an entry table: each entry a string of up to stride - 1 characters, one after the other
// at `stride` bytes.
std::vector<std::string> MenuEntries(std::initializer_list<const char*> entries);

// Runs the menu whose entry 1 is drawn at (x, y) of the active window. Returns the selection
// value, which is also stored in `selection`: entry number in the low byte, 0x100 left with
// Left/Up, 0x200 with Right/Down, 0x8000 with "?", 0 with Esc.
std::uint16_t RunMenu(Console& console, Keys& keys, int x, int y, int columnWidth, int columns,
                      int stride, const std::vector<std::string>& entries, int count,
                      std::uint16_t& selection, bool drawOnly, const MenuColours& colours);

std::uint16_t RunMenuDefault(Console& console, Keys& keys, int x, int y, int columnWidth,
                             int columns, int stride, const std::vector<std::string>& entries,
                             int count, std::uint16_t& selection, bool drawOnly);

}  // namespace zeph
