// Numbers as the user types them and as files store them.
#pragma once

#include <cstdint>
#include <string_view>

namespace zeph {

// Signed decimal with an optional sign, or "$" and hexadecimal digits. Text that does not
// convert as a whole (empty, stray characters, a value beyond 32 bits) gives 0; callers check
// their range or take the 0.
std::int32_t ParseNumber(std::string_view text);

}  // namespace zeph
