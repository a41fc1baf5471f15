// Key scripts from fuzz input: each byte is a key, 0xE0 followed by a scan code is an extended
// key (as the PC keyboard gives the cursor and function keys).
#pragma once

#include "fuzz_support.h"
#include "platform/headless/headless.h"

#include <functional>

namespace zeph::fuzz {

// Queues at most `maxKeys` keys of the rest of `in`, running `after` (when given) once the
// program asks for the key after each one.
inline void ScriptKeys(Input& in, platform::ScriptedKeys& keys, std::size_t maxKeys,
                       const std::function<void()>& after = {}) {
  for (std::size_t n = 0; n < maxKeys && !in.Empty(); ++n) {
    std::uint8_t b = in.Byte();
    if (b == 0xE0) keys.Extended(in.Byte());
    else keys.Key(b);
    if (after) keys.Then(after);
  }
}

}  // namespace zeph::fuzz
