// Fuzz target for the whole program on the headless screen: start-up with command-line words,
// then the main menu driven by keys - the file box, the editor, compile, run and terminal over
// an absent serial port with the fake loader, the hex editor, the options and the help viewer.
// The scratch directory holds the data files and two example sources; everything the program
// writes stays inside it.
//
// Input: byte 0 chooses the command-line words (low three bits) and a monochrome display
// (bit 3), the rest keys (0xE0 and a scan code for an extended key). When the keys run out the
// program is ended from outside, as by a hang-up, and saves its work file.
#include "core/code_image.h"
#include "fuzz_support.h"
#include "keys.h"
#include "shell/program.h"
#include "shell/subsystems.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#ifndef ZEPH_FUZZ_DATADIR
#define ZEPH_FUZZ_DATADIR "data"
#endif

namespace {

using zeph::fuzz::Fail;

// The files each input starts with, read once from the source tree: name in the scratch
// directory, bytes.
const std::vector<std::pair<std::string, std::string>>& StartFiles() {
  static const std::vector<std::pair<std::string, std::string>> files = [] {
    std::vector<std::pair<std::string, std::string>> f;
    const std::string dir = ZEPH_FUZZ_DATADIR;
    for (const char* name : {"BRIX.TAB", "BRIX48.TAB", "BRIX.HLP", "examples/LAUFLICHT.M35",
                             "examples/LAUF48.M48"}) {
      std::ifstream in(dir + "/" + name, std::ios::binary);
      if (!in) Fail("a data file of the source tree is missing");
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::string shown = name;
      // The data files in their directory, the examples beside the program as sources to load.
      if (shown.rfind("examples/", 0) == 0) shown = shown.substr(9);
      else shown = "data/" + shown;
      f.emplace_back(shown, std::move(bytes));
    }
    return f;
  }();
  return files;
}

// Brings the scratch directory back to the start files alone. A start file the last input did
// not touch stays as it is (same inode, size and change time): writing all of them again for
// every input was a good part of the target's time.
void ResetStartFiles() {
  namespace fs = std::filesystem;
  static std::map<std::string, struct stat> written;
  const fs::path& root = zeph::fuzz::Scratch();
  std::error_code ec;
  fs::current_path(root, ec);
  auto wanted = [](const std::string& name) {
    for (const auto& [n, bytes] : StartFiles())
      if (n == name) return true;
    return false;
  };
  if (!fs::is_directory(fs::symlink_status(root / "data", ec))) fs::remove_all(root / "data", ec);
  std::vector<fs::path> gone;
  for (const char* dir : {"", "data/"})
    for (const auto& e : fs::directory_iterator(root / dir, ec)) {
      std::string name = dir + e.path().filename().string();
      if (name != "data" && !wanted(name)) gone.push_back(e.path());
    }
  for (const fs::path& p : gone) fs::remove_all(p, ec);
  fs::create_directory(root / "data", ec);
  for (const auto& [name, bytes] : StartFiles()) {
    struct stat now {};
    auto was = written.find(name);
    if (was != written.end() && lstat(name.c_str(), &now) == 0 && S_ISREG(now.st_mode) &&
        now.st_ino == was->second.st_ino && now.st_size == was->second.st_size &&
        now.st_mode == was->second.st_mode && now.st_ctim.tv_sec == was->second.st_ctim.tv_sec &&
        now.st_ctim.tv_nsec == was->second.st_ctim.tv_nsec)
      continue;
    fs::remove_all(name, ec);
    zeph::fuzz::WriteScratchFile(name, bytes);
    if (lstat(name.c_str(), &now) != 0) Fail("a start file is missing after it was written");
    written[name] = now;
  }
}

const std::vector<std::vector<std::string>> kWords = {
    {}, {"LAUFLICHT"}, {"s", "1", "P3"}, {"2", "LAUF48.M48"},
    {"prog"}, {"1", "../up"}, {"P8"}, {"s", "NEW.M48"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zeph::fuzz::Input in(data, size);
  std::uint8_t flags = in.Byte();
  ResetStartFiles();

  auto machine = std::make_unique<zeph::platform::HeadlessPlatform>();
  machine->display.Mono = flags & 8;
  zeph::platform::Platform os{machine->display, machine->keys,  machine->mouse,  machine->clock,
                              machine->uart,    machine->process, (zeph::fuzz::Scratch() / "data").string()};
  auto program = std::make_unique<zeph::Program>(os, kWords[flags & 7]);
  zeph::fuzz::ScriptKeys(in, machine->keys, 4000);
  bool hungUp = false;
  try {
    program->Run();
  } catch (const zeph::platform::ScriptExhausted&) {
    hungUp = true;
  }
  for (const std::string& line : program->parts->TextLines())
    if (line.size() > 255) Fail("a line is longer than 255");
  // CodeEnd is the last index, CodeLength a count: a code that fills the image has 8192 bytes.
  // While a compile runs, CodeLength is its location, which may start past the image (a start
  // address above it) until the compile's end brings it back; a hang-up can stop it there.
  if (program->code.CodeEnd >= zeph::CodeImageSize || (!hungUp && program->code.CodeLength > zeph::CodeImageSize))
    Fail("the code counts left the image");
  (void)program->SaveOnEnd();
  return 0;
}
