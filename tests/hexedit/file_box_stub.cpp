// Stands in for the file box while the ui library has none: the user leaves it with a key
// (Esc in the tests), which gives no name, as the real box does.
#include "ui/file_box.h"

#include "ui/ui.h"

namespace zeph {
std::string FileBox(Ui& ui, std::string_view) {
  ui.keys.ReadRawKey();
  return {};
}
}  // namespace zeph
