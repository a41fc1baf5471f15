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
  // Once the keys are gone a polling loop (the terminal, the replace question) has nothing
  // left to do; its looks at the empty script, each one a copy of the screen, were most of the
  // editor's and the whole program's time. 20000 looks still see every blink of the replace
  // question and every pause of the program run out.
  keys.EndAfterEmptyPolls(20'000);
  for (std::size_t n = 0; n < maxKeys && !in.Empty(); ++n) {
    std::uint8_t b = in.Byte();
    if (b == 0xE0) keys.Extended(in.Byte());
    else keys.Key(b);
    if (after) keys.Then(after);
  }
}

}  // namespace zeph::fuzz
