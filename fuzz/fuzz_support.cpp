#include "fuzz_support.h"

#include "platform/files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace zeph::fuzz {

namespace {

class ScratchDir {
 public:
  ScratchDir() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "zeph-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) Fail("cannot make the scratch directory");
    path_ = std::filesystem::canonical(pattern);
    if (chdir(path_.c_str()) != 0) Fail("cannot enter the scratch directory");
    platform::ConfineFiles(path_.string());
    platform::SyncFileWrites(false);
  }
  ~ScratchDir() {
    platform::ConfineFiles("");
    platform::SyncFileWrites(true);
    std::error_code ec;
    std::filesystem::current_path(path_.parent_path(), ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

const std::filesystem::path& Scratch() {
  static ScratchDir dir;
  return dir.Path();
}

void WriteScratchFile(const std::string& name, std::string_view bytes) {
  // A new file, not the old one cut short: the file system writes a file that was cut and
  // written again out to the disk at once, a new one that goes again soon never.
  std::error_code ec;
  std::filesystem::remove(Scratch() / name, ec);
  std::ofstream out(Scratch() / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write a file in the scratch directory");
}

void ClearScratch() {
  std::error_code ec;
  std::filesystem::current_path(Scratch(), ec);
  for (const auto& e : std::filesystem::directory_iterator(Scratch(), ec))
    std::filesystem::remove_all(e.path(), ec);
}

void Fail(const char* what) {
  std::fprintf(stderr, "invariant failed: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace zeph::fuzz

// Before the first input, in libFuzzer and in the replay alike: nothing a target does may
// touch the directory it was started in.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)zeph::fuzz::Scratch();
  return 0;
}
