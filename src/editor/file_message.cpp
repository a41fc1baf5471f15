#include "editor/file_message.h"

#include "core/pstring.h"
#include "editor/text_buffer.h"
#include "ui/ui.h"

#include <algorithm>

namespace zeph {

void ShowFileError(Ui& ui, const std::string& what, const std::string& name,
                   const std::string& reason) {
  std::string line1 = what + " " + name;
  std::string line2 = reason + ".";
  const std::string line3 = "Weiter mit einer Taste";
  int width = static_cast<int>(std::max({line1.size(), line2.size(), line3.size()}));
  width = std::min(width, 74);
  int x1 = 40 - (width + 4) / 2;
  int x2 = x1 + width + 3;
  ui.windows.OpenBox(x1, 10, x2, 14);
  ui.console.GotoXY(2, 1);
  ui.console.Write(Cutted(line1, static_cast<std::size_t>(width)));
  ui.console.GotoXY(2, 2);
  ui.console.Write(Cutted(line2, static_cast<std::size_t>(width)));
  ui.console.GotoXY(2, 3);
  ui.console.Write(line3);
  ui.console.WriteChar(7);
  ui.ReadAnswer();
  ui.windows.CloseWindow();
}

bool SaveTextReporting(Ui& ui, const TextBuffer& text, const std::string& name,
                       platform::ReadOnlyFile readOnly) {
  std::string error;
  if (text.SaveText(name, error, readOnly)) return true;
  ShowFileError(ui, "Nicht gespeichert:", name, error);
  return false;
}

}  // namespace zeph
