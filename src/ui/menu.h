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

// A selection value: the entry number in the low byte, how the menu was left in the high byte.
inline constexpr std::uint16_t MenuEntryMask = 0x00FF;
inline constexpr std::uint16_t MenuExitMask = 0xFF00;
// Exit markers in the high byte of a selection value.
inline constexpr std::uint16_t MenuLeftUp = 0x100;
inline constexpr std::uint16_t MenuRightDown = 0x200;
inline constexpr std::uint16_t MenuHelp = 0x8000;
// The selection value after Esc: no entry, no marker.
inline constexpr std::uint16_t MenuEscaped = 0;

// The entry number of a selection value, and how the menu was left (0 with Enter or a letter).
constexpr int MenuEntry(std::uint16_t selection) { return selection & MenuEntryMask; }
constexpr std::uint16_t MenuExit(std::uint16_t selection) {
  return static_cast<std::uint16_t>(selection & MenuExitMask);
}

// Builds an entry table: each entry a string of up to stride - 1 characters, one after the other
// at `stride` bytes.
std::vector<std::string> MenuEntries(std::initializer_list<const char*> entries);

// Runs the menu whose entry 1 is drawn at (x, y) of the active window. Returns the selection
// value, which is also stored in `selection`: entry number in the low byte, MenuLeftUp left with
// Left/Up, MenuRightDown with Right/Down, MenuHelp with "?", MenuEscaped with Esc.
std::uint16_t RunMenu(Console& console, Keys& keys, int x, int y, int columnWidth, int columns,
                      int stride, const std::vector<std::string>& entries, int count,
                      std::uint16_t& selection, bool drawOnly, const MenuColours& colours);

std::uint16_t RunMenuDefault(Console& console, Keys& keys, int x, int y, int columnWidth,
                             int columns, int stride, const std::vector<std::string>& entries,
                             int count, std::uint16_t& selection, bool drawOnly);

}  // namespace zeph
