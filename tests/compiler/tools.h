// Running the real tools of the check: sdas8051 and sdld, s51, d48. They come from Debian's
// sdcc, sdcc-ucsim and d52 packages, which the test command installs; a missing tool fails the
// test instead of skipping it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <vector>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <unistd.h>

namespace zeph::test {

inline std::string RunTool(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  pclose(p);
  return out;
}

inline bool OnPath(const std::string& tool) {
  return RunTool("command -v " + tool + " >/dev/null && echo yes").find("yes") != std::string::npos;
}

inline void WriteFile(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Intel HEX to address -> byte.
inline std::map<unsigned, unsigned char> ParseIntelHex(const std::string& text) {
  std::map<unsigned, unsigned char> bytes;
  std::istringstream in(text);
  std::string line;
  unsigned upper = 0;
  while (std::getline(in, line)) {
    if (line.size() < 11 || line[0] != ':') continue;
    auto byte = [&](std::size_t at) { return static_cast<unsigned>(std::stoul(line.substr(at, 2), nullptr, 16)); };
    unsigned n = byte(1), addr = byte(3) * 256 + byte(5), type = byte(7);
    if (type == 4) upper = (byte(9) * 256 + byte(11)) << 16;
    if (type != 0) continue;
    for (unsigned i = 0; i < n; ++i) bytes[upper + addr + i] = static_cast<unsigned char>(byte(9 + 2 * i));
  }
  return bytes;
}

// A fresh directory per test under the build tree's temporary area.
inline std::filesystem::path ScratchDir(const std::string& name) {
  // Every scratch directory goes away when the test program ends, passed or failed.
  struct Cleanup {
    std::vector<std::filesystem::path> dirs;
    ~Cleanup() {
      std::error_code ec;
      for (const auto& d : dirs) std::filesystem::remove_all(d, ec);
    }
  };
  static Cleanup cleanup;
  auto dir = std::filesystem::temp_directory_path() / ("zeph-compiler-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  cleanup.dirs.push_back(dir);
  return dir;
}

}  // namespace zeph::test
