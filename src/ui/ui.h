// What every screen of the program works with: the cells and their console, keys, the window
// stack, the help viewer and the colour scheme. The program object owns one; tests build one
// over a headless platform.
#pragma once

#include "platform/platform.h"
#include "ui/console.h"
#include "ui/file_box.h"
#include "ui/help.h"
#include "ui/keys.h"
#include "ui/line_input.h"
#include "ui/menu.h"
#include "ui/windows.h"

namespace zeph {

struct Ui {
  explicit Ui(platform::Platform& platform)
      : os(platform), console(screen, platform.display), keys(platform, console),
        windows(console), help(*this) {}
  Ui(const Ui&) = delete;
  Ui& operator=(const Ui&) = delete;

  platform::Platform& os;
  platform::ScreenBuffer screen;
  Console console;
  Keys keys;
  Windows windows;
  HelpViewer help;

  // The look of the menu bar and pull-downs, set once at start.
  MenuColours menuColours{0x17, 0x70, true};
  WindowStyle menuWindowStyle{0x30, 0x3E, DoubleFrame, ""};
  // The line input field sounds the bell on a refused key.
  bool InputBeep = true;
  // The file box's monochrome test (decided once at start).
  bool MonoScreen = false;

  // Shorthands for the routines every dialog uses.
  std::uint16_t RunMenu(int x, int y, int columnWidth, int columns, int stride,
                        const std::vector<std::string>& entries, int count,
                        std::uint16_t& selection, bool drawOnly, const MenuColours& colours) {
    return zeph::RunMenu(console, keys, x, y, columnWidth, columns, stride, entries, count,
                         selection, drawOnly, colours);
  }
  // The first key pressed, untranslated, for the j/n and y/n questions.
  std::uint8_t ReadAnswer() { return keys.ReadRawKey().Char; }
};

}  // namespace zeph
