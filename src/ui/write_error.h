// The box that says a file could not be written, and why, until a key is pressed.
#pragma once

#include <string>

namespace zeph {

struct Ui;

void ShowWriteError(Ui& ui, const std::string& name, const std::string& reason);

}  // namespace zeph
