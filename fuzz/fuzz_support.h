// What every fuzz target shares: a scratch directory that is the current directory and the
// root that file names are confined to, made at the first input and removed at exit, and a
// reader of the input's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zeph::fuzz {

// The scratch directory (made, entered and confined to on the first call).
const std::filesystem::path& Scratch();

// Writes `bytes` to `name` inside the scratch directory.
void WriteScratchFile(const std::string& name, std::string_view bytes);

// Empties the scratch directory (between inputs that leave files behind).
void ClearScratch();

// Takes the input apart: single bytes and little-endian words from the front, the rest whole.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}
  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
  // The next `n` bytes (fewer at the end).
  std::string_view Take(std::size_t n) {
    std::string_view s = rest_.substr(0, n);
    rest_.remove_prefix(s.size());
    return s;
  }
  std::string_view Rest() const { return rest_; }
  bool Empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// Stops the run with the reason on stderr: an invariant the target checks does not hold.
[[noreturn]] void Fail(const char* what);

}  // namespace zeph::fuzz
