// Picking a file from a directory listing: subdirectories and the files that match a mask, in a
// framed box of four columns that draws on the cells itself (not on the window stack).
#pragma once

#include <string>
#include <string_view>

namespace zeph {

struct Ui;

// `mask` is a file mask such as "*.M35", optionally after a directory ("src/*.M35", "src/"),
// split at its last "/". Returns the chosen file as the directory's path followed by its name,
// or "" when the user left with Esc, nothing matched or the directory could not be read; a
// directory that cannot be reached is reported in the box first. The current directory, the
// cells beneath the box, the output rectangle, cursor and attribute are as before; the cursor
// shape is 12 to 13 afterwards.
std::string FileBox(Ui& ui, std::string_view mask);

}  // namespace zeph
