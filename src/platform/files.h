// Files as the program needs them: existence, whole-file reads, writes that never leave a cut
// file behind, directory listings with DOS-style masks, and the lookup of data files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zeph::platform {

// File names inside the program are code page 437 bytes, as the user types and sees them; the
// file system speaks UTF-8. SystemName turns a program name into the file system's (names of
// plain ASCII are the same in both); ProgramName turns a file system name back, and leaves a
// name alone that is not UTF-8 or has a character code page 437 lacks. Every function below
// takes and gives program names.
std::string SystemName(std::string_view name);
std::string ProgramName(std::string_view systemName);

// True when `name` can be opened for reading (a directory cannot).
bool FileExists(const std::string& name);

// Reads the whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& name, std::string& bytes);

// Writes `bytes` to a temporary file in the same directory and then puts it in place of `name`.
// On failure returns false with a German reason in `error`, and the old file is untouched.
bool WriteFileReplacing(const std::string& name, std::string_view bytes, std::string& error);

// DOS-style mask match, case-insensitive: "*" any run, "?" any one character; "*.*" matches
// every name, also one without a dot.
bool MatchMask(std::string_view mask, std::string_view name);

struct DirEntryInfo {
  std::string Name;
  bool IsDirectory = false;
};

// Entries of directory `dir` ("" for the current one), "." left out, ".." included when the
// directory has a parent. False when the directory cannot be read.
bool ListDirectory(const std::string& dir, std::vector<DirEntryInfo>& entries);

std::string CurrentDirectory();
bool ChangeDirectory(const std::string& dir);

// A data file named in the settings: the name as it stands, else a case-insensitive match in
// its directory, else the same two in `dataDir`. Returns the name unchanged when nothing is
// found, so that the caller reports the missing file under the name the user gave.
std::string FindDataFile(const std::string& name, const std::string& dataDir);

}  // namespace zeph::platform
