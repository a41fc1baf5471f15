// Stands in for the file box while the ui library has none: the user leaves it with Esc.
#include "ui/file_box.h"

namespace zeph {
std::string FileBox(Ui&, std::string_view) { return {}; }
}  // namespace zeph
