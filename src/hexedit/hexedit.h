// The Hexedit pull-down: the code image as a hexadecimal table that can be changed digit by
// digit, its download without compiling, the board's reset, and code files.
#pragma once

#include "core/code_image.h"
#include "core/hooks.h"
#include "core/settings.h"
#include "core/state.h"
#include "hexedit/code_file.h"

#include <string>

namespace zeph {

struct Ui;
class SerialLink;

class Hexedit {
 public:
  // Run goes through hooks.DownloadCode (the shell's download, the same as the bar's Run);
  // Reset pulses the link's RTS line.
  Hexedit(Ui& ui, Settings& settings, ProgramState& state, CodeImage& image, Hooks& hooks,
          SerialLink& link)
      : ui_(ui), s_(settings), state_(state), image_(image), hooks_(hooks), link_(link) {}

  // Runs until Esc, Left or Right and tells the main loop where to go.
  void HexeditMenu();
  // Writes the table of image bytes base .. base + 255 into the current window.
  void ShowCodePage(int base);
  // The hex editor on the page at `base`. On Esc the counts stay, unless digits were typed
  // past the code's end: then the code ends where the cursor stood after the furthest one.
  void EditCode(int base);
  // Asks for a code file in the file box and reads it.
  void LoadCodeFile();
  // Reads `name` into the image; a German line at the cursor and a pause when that fails.
  CodeFileResult ReadCodeFile(const std::string& name);
  // Asks for a name and writes image bytes 0 to CodeEnd; asks before overwriting another file.
  void SaveCodeFile();

  // The code file last loaded or saved: proposed by Save, and overwritten without a question.
  const std::string& CodeFileName() const { return codeFileName_; }

 private:
  std::string ProposedName() const;

  Ui& ui_;
  Settings& s_;
  ProgramState& state_;
  CodeImage& image_;
  Hooks& hooks_;
  SerialLink& link_;
  std::string codeFileName_;
};

}  // namespace zeph
