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
#include <filesystem>
#include <string_view>

namespace zeph::platform {

namespace {

void AppendUtf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

// Length of the UTF-8 sequence a lead byte opens, 0 for a byte that opens none.
int SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::string SystemName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == NameEscape && i + 1 < name.size()) out.push_back(name[++i]);
    else if (c < 0x80) out.push_back(static_cast<char>(c));
    else AppendUtf8(out, Cp437ToUnicode(c));
  }
  return out;
}

std::string ProgramName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80 && c != NameEscape) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // A whole UTF-8 character that code page 437 has, and that comes back as the very same
    // bytes, becomes its byte; anything else is kept byte by byte behind the escape.
    std::size_t n = static_cast<std::size_t>(SequenceLength(c));
    if (n > 0 && i + n <= name.size()) {
      char32_t u = c & (0x7F >> n);
      bool whole = true;
      for (std::size_t k = 1; k < n && whole; ++k) {
        unsigned char d = static_cast<unsigned char>(name[i + k]);
        whole = (d & 0xC0) == 0x80;
        u = (u << 6) | (d & 0x3F);
      }
      std::uint8_t b;
      if (whole && UnicodeToCp437(u, b) && b >= 0x80) {
        std::string back;
        AppendUtf8(back, Cp437ToUnicode(b));
        if (back == name.substr(i, n)) {
          out.push_back(static_cast<char>(b));
          i += n;
          continue;
        }
      }
    }
    out.push_back(static_cast<char>(NameEscape));
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return out;
}

std::size_t NameCharLength(std::string_view name, std::size_t at) {
  if (at >= name.size()) return 0;
  if (static_cast<unsigned char>(name[at]) != NameEscape || at + 1 >= name.size()) return 1;
  // The escaped bytes of one UTF-8 character belong together; a byte that is no part of one
  // stands alone.
  int n = SequenceLength(static_cast<unsigned char>(name[at + 1]));
  std::size_t len = 2;
  for (int k = 1; k < n; ++k) {
    std::size_t p = at + len;
    if (p + 1 >= name.size() || static_cast<unsigned char>(name[p]) != NameEscape ||
        (static_cast<unsigned char>(name[p + 1]) & 0xC0) != 0x80)
      return 2;
    len += 2;
  }
  return len;
}

std::string ShownName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    std::size_t n = NameCharLength(name, i);
    out.push_back(n == 1 ? name[i] : static_cast<char>(NameStandIn));
    i += n;
  }
  return out;
}

static std::string& ConfinedRoot() {
  static std::string root;
  return root;
}

void ConfineFiles(const std::string& root) {
  std::error_code ec;
  ConfinedRoot() = root.empty() ? std::string() : std::filesystem::canonical(root, ec).string();
  if (ec) ConfinedRoot() = root;
}

static bool& SyncOn() {
  static bool on = true;
  return on;
}

void SyncFileWrites(bool on) { SyncOn() = on; }

// True when the absolute name begins with the (canonical) root and its parts after the root
// plainly stay below it: each is an existing directory or file and no link, ".." never climbs
// above the root, and only the last part may be missing (a name to be made). Anything else -
// a link, a climb above the root, a missing directory - is for the full resolution, which also
// resolves the root's own parts again (most of the cost of a name: a look at every directory
// from the top).
static bool PlainlyInside(const std::string& root, const std::string& name) {
  if (name.size() <= root.size() || name.compare(0, root.size(), root) != 0 || name[root.size()] != '/')
    return false;
  std::string at = root;
  std::size_t i = root.size();
  for (;;) {
    while (i < name.size() && name[i] == '/') ++i;
    if (i == name.size()) return true;
    std::size_t end = std::min(name.find('/', i), name.size());
    std::string_view part(name.data() + i, end - i);
    i = end;
    if (part == ".") continue;
    if (part == "..") {
      if (at.size() == root.size()) return false;
      at.resize(at.rfind('/'));
      continue;
    }
    at.push_back('/');
    at.append(part);
    struct stat st {};
    if (lstat(at.c_str(), &st) != 0)
      return errno == ENOENT && name.find_first_not_of('/', i) == std::string::npos;
    if (S_ISLNK(st.st_mode)) return false;
  }
}

// True when files are confined and the file system name lies outside the root.
static bool Outside(const std::string& systemName) {
  const std::string& root = ConfinedRoot();
  if (root.empty()) return false;
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(systemName, ec);
  if (ec) return true;
  if (root != "/" && PlainlyInside(root, p.string())) return false;
  p = std::filesystem::weakly_canonical(p, ec);
  if (ec) return true;
  const std::string s = p.lexically_normal().string();
  if (root == "/") return false;
  return !(s == root || (s.size() > root.size() && s.compare(0, root.size(), root) == 0 &&
                         s[root.size()] == '/'));
}

std::string RelativeToCurrent(const std::string& name) {
  std::string dir = CurrentDirectory();
  if (dir != "/") dir += "/";
  if (name.size() > dir.size() && name.compare(0, dir.size(), dir) == 0)
    return name.substr(dir.size());
  return name;
}

bool FileExists(const std::string& programName) {
  if (programName.empty()) return false;
  const std::string name = SystemName(programName);
  if (Outside(name)) return false;
  struct stat st {};
  if (stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (!S_ISREG(st.st_mode)) return access(name.c_str(), R_OK) == 0;
  int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

static bool ModeReadOnly(const std::string& systemName, const struct stat& st) {
  // Root may write every file; a file whose mode has no write bit at all is still one its owner
  // meant to keep.
  return (st.st_mode & 0222) == 0 || (access(systemName.c_str(), W_OK) != 0 && errno == EACCES);
}

bool IsRegularFile(const std::string& programName) {
  struct stat st {};
  const std::string name = SystemName(programName);
  return !name.empty() && !Outside(name) && stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FileReadOnly(const std::string& programName) {
  if (programName.empty()) return false;
  const std::string name = SystemName(programName);
  struct stat st {};
  return !Outside(name) && stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ModeReadOnly(name, st);
}

ReadStatus ReadRegularFile(const std::string& programName, std::size_t maxBytes,
                           std::string& bytes) {
  bytes.clear();
  const std::string name = SystemName(programName);
  struct stat st {};
  if (name.empty() || Outside(name)) return ReadStatus::Missing;
  if (stat(name.c_str(), &st) != 0)
    return errno == EACCES ? ReadStatus::Unreadable : ReadStatus::Missing;
  if (S_ISDIR(st.st_mode)) return ReadStatus::Missing;
  if (!S_ISREG(st.st_mode)) return ReadStatus::NotRegular;
  // Without waiting, in case the name was swapped for a FIFO since the look above.
  int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Unreadable;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return ReadStatus::NotRegular;
  }
  // The size is only a hint (a file may grow while it is read, and some report 0): the read
  // itself stops one byte past the limit.
  if (st.st_size > 0) bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), maxBytes));
  char buf[65536];
  while (bytes.size() <= maxBytes) {
    std::size_t want = std::min(sizeof buf, maxBytes + 1 - bytes.size());
    ssize_t n = read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      bytes.clear();
      return ReadStatus::Unreadable;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  if (bytes.size() > maxBytes) {
    bytes.resize(maxBytes);
    return ReadStatus::TooLarge;
  }
  return ReadStatus::Read;
}

std::string ReadProblem(ReadStatus status) {
  switch (status) {
    case ReadStatus::Read: return {};
    case ReadStatus::Missing: return "Datei nicht gefunden";
    case ReadStatus::NotRegular: return "Keine gew\x94hnliche Datei";
    case ReadStatus::TooLarge: return "Datei zu gro\xE1";
    case ReadStatus::Unreadable: break;
  }
  return "Datei nicht lesbar";
}

bool ReadWholeFile(const std::string& name, std::string& bytes) {
  if (ReadRegularFile(name, DefaultReadLimit, bytes) == ReadStatus::Read) return true;
  bytes.clear();
  return false;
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
    case ELOOP: return "Verweise ohne Ende";
    default: return "Schreibfehler";
  }
}

static std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file that a write to `name` must replace: `name` itself, or where its chain of symbolic
// links ends (which need not exist yet). False with errno ELOOP for a chain without end.
static bool FollowLinks(const std::string& name, std::string& target) {
  target = name;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = readlink(target.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) >= buf.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::string link(buf.data(), static_cast<std::size_t>(n));
    target = link.front() == '/' ? link : DirectoryOf(target) + "/" + link;
  }
  errno = ELOOP;
  return false;
}

// One temporary name per target, so that a save that was killed half way leaves at most one
// file behind, and the next save of the same file takes it away.
static std::string TemporaryFor(const std::string& target) {
  std::size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // Room for the additions within the 255 bytes a name may have.
  if (base.size() > 240) base.resize(240);
  return dir + "." + base + ".zeph~";
}

static bool Fail(std::string& error, int err, const std::string& temporary = {}) {
  if (!temporary.empty()) unlink(temporary.c_str());
  error = Reason(err);
  return false;
}

bool WriteFileReplacing(const std::string& programName, std::string_view bytes,
                        std::string& error, ReadOnlyFile readOnly, FlushBeforeRename flush) {
  error.clear();
  const std::string name = SystemName(programName);
  if (name.empty()) {
    error = "Kein Dateiname";
    return false;
  }
  std::string target;
  if (!FollowLinks(name, target)) return Fail(error, errno);
  if (Outside(name) || Outside(target)) return Fail(error, EACCES);
  struct stat st {};
  bool exists = stat(target.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) return Fail(error, EISDIR);
    // A device or FIFO is never opened for a write: the temporary file would replace it.
    if (!S_ISREG(st.st_mode)) {
      error = "Keine gew\x94hnliche Datei";
      return false;
    }
    if (readOnly == ReadOnlyFile::Refuse && ModeReadOnly(target, st)) {
      error = "Datei ist schreibgesch\x81tzt";
      return false;
    }
  }
  const std::string temporary = TemporaryFor(target);
  // Whatever a killed save left under the temporary name goes; unlink never follows a link.
  struct stat old {};
  if (lstat(temporary.c_str(), &old) == 0 && !S_ISDIR(old.st_mode)) unlink(temporary.c_str());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(error, errno);
  mode_t mode = 0666;
  if (exists) {
    // Owner and group first: a change of owner clears the set-id bits that the mode then sets.
    // Where this process may not give the file away, it keeps at least the group if it can.
    if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
      // Neither: the file becomes this user's, as a file of its own would.
    }
    mode = st.st_mode & 07777;
  } else {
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
      return Fail(error, err, temporary);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (flush == FlushBeforeRename::Yes && SyncOn() && fsync(fd) != 0 && errno != EINVAL) {
    int err = errno;
    close(fd);
    return Fail(error, err, temporary);
  }
  if (close(fd) != 0) return Fail(error, errno, temporary);
  if (exists && flush == FlushBeforeRename::No) {
    // A rename over an existing file makes some file systems (ext4) write the new file's data
    // out there and then, which costs a rebuildable output more than the rest of its making.
    // Exchanging the two names is as atomic for a reader and starts no write; the old file
    // then goes under the temporary name.
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      unlink(temporary.c_str());
      return true;
    }
  }
  if (rename(temporary.c_str(), target.c_str()) != 0) return Fail(error, errno, temporary);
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
  if (Outside(d)) return false;
  DIR* h = opendir(d.c_str());
  if (!h) return false;
  bool root = false;
  {
    char buf[4096];
    // The root of confined files has no parent either.
    if (realpath(d.c_str(), buf) && (std::strcmp(buf, "/") == 0 || ConfinedRoot() == buf)) root = true;
  }
  while (dirent* e = readdir(h)) {
    std::string name = e->d_name;
    if (name == ".") continue;
    if (name == ".." && root) continue;
    bool isDir = e->d_type == DT_DIR;
    // A plain file or directory lies where the listed directory lies and is what the listing
    // says; only a link (or a file system that does not say) needs a look of its own.
    if (e->d_type != DT_DIR && e->d_type != DT_REG) {
      std::string full = d + "/" + name;
      if (Outside(full)) continue;  // a link out of the confined files
      struct stat st {};
      isDir = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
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
  const std::string d = SystemName(dir);
  return !d.empty() && !Outside(d) && chdir(d.c_str()) == 0;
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
