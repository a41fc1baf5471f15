#include "platform/files.h"

#include "platform/cp437.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zeph::platform {

std::string SystemName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    char32_t u = Cp437Glyph(c);
    if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

std::string ProgramName(std::string_view name) {
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= name.size()) return std::string(name);
    char32_t u = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(name[i + static_cast<std::size_t>(k)]);
      if ((d & 0xC0) != 0x80) return std::string(name);
      u = (u << 6) | (d & 0x3F);
    }
    std::uint8_t b;
    if (!UnicodeToCp437(u, b) || b < 0x80 || SystemName(std::string(1, static_cast<char>(b))) !=
                                                 name.substr(i, static_cast<std::size_t>(extra) + 1))
      return std::string(name);
    out.push_back(static_cast<char>(b));
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

bool FileExists(const std::string& programName) {
  if (programName.empty()) return false;
  const std::string name = SystemName(programName);
  struct stat st {};
  if (stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  int fd = open(name.c_str(), O_RDONLY);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool ReadWholeFile(const std::string& programName, std::string& bytes) {
  bytes.clear();
  const std::string name = SystemName(programName);
  struct stat st {};
  if (name.empty() || stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  int fd = open(name.c_str(), O_RDONLY);
  if (fd < 0) return false;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

static std::string Reason(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS: return "Keine Schreibberechtigung";
    case ENOSPC:
    case EDQUOT: return "Datentr\x84ger voll";
    case EISDIR: return "Name ist ein Verzeichnis";
    case ENOENT:
    case ENOTDIR: return "Verzeichnis nicht gefunden";
    case ENAMETOOLONG: return "Name zu lang";
    default: return "Schreibfehler";
  }
}

bool WriteFileReplacing(const std::string& programName, std::string_view bytes,
                        std::string& error) {
  error.clear();
  const std::string name = SystemName(programName);
  if (name.empty()) {
    error = "Kein Dateiname";
    return false;
  }
  struct stat st {};
  if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = Reason(EISDIR);
    return false;
  }
  std::string dir = ".";
  std::size_t slash = name.rfind('/');
  if (slash != std::string::npos) dir = slash == 0 ? "/" : name.substr(0, slash);
  std::string tmpl = dir + "/.zeph-XXXXXX";
  std::vector<char> path(tmpl.begin(), tmpl.end());
  path.push_back('\0');
  int fd = mkstemp(path.data());
  if (fd < 0) {
    error = Reason(errno);
    return false;
  }
  // Keep the old file's permissions; a new file gets the usual ones.
  mode_t mode = 0666;
  if (stat(name.c_str(), &st) == 0) mode = st.st_mode & 07777;
  else {
    mode_t mask = umask(0);
    umask(mask);
    mode &= ~mask;
  }
  fchmod(fd, mode);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      unlink(path.data());
      error = Reason(err);
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0 && errno != EINVAL) {
    int err = errno;
    close(fd);
    unlink(path.data());
    error = Reason(err);
    return false;
  }
  if (close(fd) != 0) {
    int err = errno;
    unlink(path.data());
    error = Reason(err);
    return false;
  }
  if (rename(path.data(), name.c_str()) != 0) {
    int err = errno;
    unlink(path.data());
    error = Reason(err);
    return false;
  }
  return true;
}

static bool MatchFrom(std::string_view m, std::string_view n) {
  std::size_t mi = 0, ni = 0, starM = std::string_view::npos, starN = 0;
  auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  while (ni < n.size()) {
    if (mi < m.size() && (m[mi] == '?' || up(m[mi]) == up(n[ni]))) {
      ++mi;
      ++ni;
    } else if (mi < m.size() && m[mi] == '*') {
      starM = mi++;
      starN = ni;
    } else if (starM != std::string_view::npos) {
      mi = starM + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (mi < m.size() && m[mi] == '*') ++mi;
  return mi == m.size();
}

bool MatchMask(std::string_view mask, std::string_view name) {
  if (mask == "*.*" || mask == "*") return true;
  if (MatchFrom(mask, name)) return true;
  // As on DOS, "NAME.*" and "*." also match a name without an extension.
  if (name.find('.') == std::string_view::npos) {
    std::string withDot(name);
    withDot.push_back('.');
    if (MatchFrom(mask, withDot)) return true;
    if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
        MatchFrom(mask.substr(0, mask.size() - 2), name))
      return true;
  }
  return false;
}

bool ListDirectory(const std::string& dir, std::vector<DirEntryInfo>& entries) {
  entries.clear();
  std::string d = dir.empty() ? "." : SystemName(dir);
  DIR* h = opendir(d.c_str());
  if (!h) return false;
  bool root = false;
  {
    char buf[4096];
    if (realpath(d.c_str(), buf) && std::strcmp(buf, "/") == 0) root = true;
  }
  while (dirent* e = readdir(h)) {
    std::string name = e->d_name;
    if (name == ".") continue;
    if (name == ".." && root) continue;
    std::string full = d + "/" + name;
    struct stat st {};
    bool isDir = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    entries.push_back({ProgramName(name), isDir});
  }
  closedir(h);
  return true;
}

std::string CurrentDirectory() {
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return ".";
  return ProgramName(buf);
}

bool ChangeDirectory(const std::string& dir) {
  return !dir.empty() && chdir(SystemName(dir).c_str()) == 0;
}

static std::string FindIn(const std::string& dir, const std::string& base) {
  std::vector<DirEntryInfo> list;
  if (!ListDirectory(dir.empty() ? "." : dir, list)) return {};
  auto up = [](std::string s) {
    for (auto& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    return s;
  };
  std::string want = up(base);
  for (const auto& e : list)
    if (!e.IsDirectory && up(e.Name) == want) return dir.empty() ? e.Name : dir + "/" + e.Name;
  return {};
}

std::string FindDataFile(const std::string& name, const std::string& dataDir) {
  if (name.empty()) return name;
  if (FileExists(name)) return name;
  std::string dir, base = name;
  std::size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    dir = name.substr(0, slash == 0 ? 1 : slash);
    base = name.substr(slash + 1);
  }
  if (std::string f = FindIn(dir, base); !f.empty() && FileExists(f)) return f;
  // A name with a directory of its own is the user's choice; only plain names fall back to the
  // installed data.
  if (slash == std::string::npos && !dataDir.empty()) {
    std::string inData = dataDir + "/" + base;
    if (FileExists(inData)) return inData;
    if (std::string f = FindIn(dataDir, base); !f.empty() && FileExists(f)) return f;
  }
  return name;
}

}  // namespace zeph::platform
