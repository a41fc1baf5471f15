// Editing one string in place on a screen line: file names and the Options values.
#pragma once

#include <string>

namespace zeph {

struct Ui;

// The field starts at the cursor of the active window. On return `text` holds the edited string
// whether the input ended with Enter or Esc; keys.LastKey (13 or 27) tells which.
void LineInput(Ui& ui, std::string& text, int maxLength);

// Word characters of the word commands: digits, letters and the code page 437 letters 128..154.
bool IsInputWordChar(unsigned char c);

}  // namespace zeph
