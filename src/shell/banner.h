// The start-up banner: the program's logo over the desktop.
#pragma once

namespace zeph {

class Console;

void DrawBanner(Console& console);

}  // namespace zeph
