// Runs the fuzz target over files and directories of inputs, for builds without libFuzzer:
// the corpus replay of the tests, and a crash file reproduced under the sanitizers.
#include <algorithm>
#include <cstdint>
#include <string>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// A target that sets itself up before its first input defines this, as libFuzzer expects.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {
int RunFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", p.string().c_str());
    return 1;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  int failures = 0, inputs = 0;
  // Absolute: a target may change the current directory to its scratch directory.
  std::vector<std::filesystem::path> paths;
  for (int i = 1; i < argc; ++i) paths.push_back(std::filesystem::absolute(argv[i]));
  // The directory the replay started in is no target's to write: it looks the same afterwards.
  const std::filesystem::path start = std::filesystem::current_path();
  auto listing = [&start] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(start)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = listing();
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  for (const std::filesystem::path& p : paths) {
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file()) { failures += RunFile(e.path()); ++inputs; }
    } else {
      failures += RunFile(p);
      ++inputs;
    }
  }
  if (listing() != before) {
    std::fprintf(stderr, "a target wrote into %s\n", start.string().c_str());
    ++failures;
  }
  std::printf("%d inputs replayed\n", inputs);
  return failures != 0 || inputs == 0;
}
