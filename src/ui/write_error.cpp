#include "ui/write_error.h"

#include "core/pstring.h"
#include "ui/ui.h"

namespace zeph {

void ShowWriteError(Ui& ui, const std::string& name, const std::string& reason) {
  // A long path keeps its end, which names the file.
  std::string shown = FittedName(name, 40);
  ui.windows.OpenBox(10, 19, 71, 23);
  Console& con = ui.console;
  con.GotoXY(1, 1);
  con.Write("* " + shown + " nicht geschrieben:");
  con.GotoXY(1, 2);
  con.Write(Cutted("  " + reason, 58));
  con.GotoXY(1, 3);
  con.Write("  Weiter mit einer Taste");
  con.Bell();
  ui.keys.ReadRawKey();
  ui.windows.CloseWindow();
}

}  // namespace zeph
