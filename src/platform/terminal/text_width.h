// Panel text: UTF-8 as given, with any byte that is not UTF-8 read as code page 437 (the
// program's own texts), measured and cut in terminal columns.
#pragma once

#include <string_view>
#include <string>

namespace zeph::platform {

std::wstring ToWide(std::string_view text);
int DisplayWidth(const std::wstring& text);
std::wstring CutToWidth(const std::wstring& text, int columns);

}  // namespace zeph::platform
