// The two output forms of zephc: a code file (the image bytes from index 0 to CodeEnd, no
// header) and Intel HEX at the board addresses StartPage * 256 + index.
#pragma once

#include <string>

#include "core/code_image.h"

namespace zeph {

std::string CodeFileBytes(const CodeImage& image);
std::string IntelHex(const CodeImage& image, int startPage);

}  // namespace zeph
