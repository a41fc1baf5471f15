// The names of the keys as the PC keyboard gives them: the character codes of the keys that
// have one, Ctrl with a letter, and the scan codes that come with character 0 for the cursor,
// editing and function keys. Every part that reads or makes keys uses these names.
#pragma once

#include <cstdint>

namespace zeph::platform {

// Ctrl with a letter: its code 1 to 26 (Ctrl('A') is 1), as the keyboard delivers it.
constexpr std::uint8_t Ctrl(char c) { return static_cast<std::uint8_t>(c & 0x1F); }

// Character codes of the keys that are no letters.
namespace key {
inline constexpr std::uint8_t Backspace = 8, Tab = 9, Enter = 13, Esc = 27;
}  // namespace key

// Scan codes. The extended keys come as character 0 with one of these; Esc, Backspace, Tab and
// Enter bring theirs along with their character.
namespace scan {
inline constexpr std::uint8_t Esc = 0x01, Backspace = 0x0E, Tab = 0x0F, Enter = 0x1C;
inline constexpr std::uint8_t F1 = 0x3B, F2 = 0x3C, F10 = 0x44;
inline constexpr std::uint8_t Home = 0x47, Up = 0x48, PgUp = 0x49, Left = 0x4B, Right = 0x4D;
inline constexpr std::uint8_t End = 0x4F, Down = 0x50, PgDn = 0x51, Ins = 0x52, Del = 0x53;
inline constexpr std::uint8_t CtrlLeft = 0x73, CtrlRight = 0x74, CtrlEnd = 0x75;
inline constexpr std::uint8_t CtrlPgDn = 0x76, CtrlHome = 0x77, CtrlPgUp = 0x84;
}  // namespace scan

}  // namespace zeph::platform
