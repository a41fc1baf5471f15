#include "platform/data_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace zeph::platform {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string DataBesideProgram() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string exe(buf, static_cast<std::size_t>(n));
  std::size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  return exe.substr(0, slash) + "/../share/zeph";
}

std::string DataDirectory(const std::string& installed, const std::string& sourceTree) {
  if (const char* env = std::getenv("ZEPH_DATA"); env && *env) return env;
  for (const std::string& dir : {DataBesideProgram(), installed, sourceTree})
    if (IsDirectory(dir)) return dir;
  return {};
}

}  // namespace zeph::platform
