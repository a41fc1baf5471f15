// Calls between sibling subsystems. The compiler, editor, link and options folders may not
// include each other (the hex editor sits above the link and below the shell); where one needs another (the compile driver opens the editor on an error,
// the Options menu reloads the command table or reprograms the UART), it calls through these,
// and the program object fills them in. An empty hook does nothing.
#pragma once

#include <functional>

namespace zeph {

struct Hooks {
  std::function<void()> EditAfterError;     // editor: open on LineNumber with ErrorText as title
  std::function<void()> SaveCodeFile;       // hexedit: ask for a name and write the code image
  std::function<void()> LoadCommandTable;   // compiler: reload Settings.TableFile
  std::function<void()> InitPort;           // link: program the UART for Settings
  std::function<void()> BindHelpFile;       // ui: bind the help viewer to Settings.HelpFile
  std::function<void()> CompileSource;      // compiler: compile the current source
  std::function<void()> DownloadCode;       // link: send the code image to the board
  std::function<bool()> IsPortPresent;      // link: a UART answers at Settings.PortBase
};

inline void Call(const std::function<void()>& f) {
  if (f) f();
}

}  // namespace zeph
