// Editing one string in place on a screen line: file names and the Options values.
#pragma once

#include <string>

namespace zeph {

struct Ui;

// Room for a file name in its field: the string maximum, however narrow the field is.
inline constexpr int NameRoom = 255;

// The field starts at the cursor of the active window and is `maxLength` cells wide (less when
// it would reach the screen's last column). It holds up to `room` bytes, the field's width when
// `room` is 0, and never less than the proposal: a text longer than the field scrolls sideways
// under the cursor instead of being cut. On return `text` holds the edited string whether the
// input ended with Enter or Esc; keys.LastKey (13 or 27) tells which.
void LineInput(Ui& ui, std::string& text, int maxLength, int room = 0);

// Word characters of the word commands: digits, letters and the code page 437 letters 128..154.
bool IsInputWordChar(unsigned char c);

// How a text shows in `width` cells when it may not fit: whole, or "..." and its end, which for
// a file name is the part that names the file. Characters code page 437 lacks show as stand-ins.
std::string FittedName(const std::string& text, int width);

}  // namespace zeph
