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
// plain ASCII are the same in both); ProgramName turns a file system name back. Every function
// below takes and gives program names.
//
// A file system name may hold what code page 437 has no byte for: letters of other scripts, or
// bytes that are no UTF-8 at all. ProgramName keeps each such byte as NameEscape followed by the
// byte itself, and SystemName gives the byte back, so a listed name always reaches the same
// file again. On the screen the escapes of one character show as one NameStandIn glyph
// (ShownName); editing treats them as one character (NameCharLength). Nobody can type
// NameEscape (0x7F, the house glyph), so a typed name never holds one.
inline constexpr unsigned char NameEscape = 0x7F;
inline constexpr unsigned char NameStandIn = 0xFE;
std::string SystemName(std::string_view name);
std::string ProgramName(std::string_view systemName);

// Bytes of the character at byte offset `at`: 1, or all the escapes that stand for one
// character of the file system's name; 0 at the end.
std::size_t NameCharLength(std::string_view name, std::size_t at);
// The name as the screen shows it: one byte per character, NameStandIn for escaped ones.
std::string ShownName(std::string_view name);

// `name` relative to the current directory when it lies below it, else unchanged.
std::string RelativeToCurrent(const std::string& name);

// True when `name` names something that exists and may be read: a regular file, or a device or
// FIFO that the readers then refuse with their message. A directory is not a file. Never opens
// anything but a regular file (opening a FIFO waits for a writer, opening a serial port moves
// its control lines).
bool FileExists(const std::string& name);

// True when `name` (after its symbolic links) is an existing regular file: the only kind a
// replacing write puts a new file in place of, so the only kind worth an overwrite question.
bool IsRegularFile(const std::string& name);

// True when `name` (after its symbolic links) is an existing regular file that its mode or its
// permissions keep from being written. The overwrite questions say so, and a replacing write
// refuses such a file unless the user has agreed.
bool FileReadOnly(const std::string& name);

// What a read found.
enum class ReadStatus {
  Read,        // the whole file is in `bytes`
  Missing,     // no such file (or a directory)
  NotRegular,  // a device, FIFO or socket: never opened, it might never end or never answer
  TooLarge,    // longer than the reader's limit: `bytes` holds the first `maxBytes` bytes
  Unreadable,  // no permission, or a read error
};

// Reads a whole regular file of at most `maxBytes` bytes. Anything else is refused without
// waiting: only regular files are opened, and never more than `maxBytes` + 1 bytes are read.
ReadStatus ReadRegularFile(const std::string& name, std::size_t maxBytes, std::string& bytes);

// The German reason for a status other than Read, as the readers show it.
std::string ReadProblem(ReadStatus status);

// The limit of ReadWholeFile: far beyond any file of the program's formats.
inline constexpr std::size_t DefaultReadLimit = std::size_t{64} << 20;

// ReadRegularFile with the default limit; false unless the whole file was read.
bool ReadWholeFile(const std::string& name, std::string& bytes);

// May a replacing write put a new file in place of a read-only one?
enum class ReadOnlyFile {
  Refuse,   // no: the write fails with "Datei ist schreibgeschützt"
  Replace,  // yes: the user was told and agreed
};

// Whether a replacing write waits until the bytes are on the disk before the rename. A text or
// setting the user typed is flushed; an output that is rebuilt from its sources need not be,
// and takes the place of an existing file by an exchange of the names, which does not make the
// file system write it out at once either.
enum class FlushBeforeRename {
  Yes,
  No,
};

// Writes `bytes` to a temporary file beside the target and then puts it in place of `name`.
// A symbolic link is followed: the file it points to is replaced and the link stays. A device,
// FIFO or other non-regular file is refused and never opened. The replaced file keeps its mode,
// and its owner and group as far as this process may set them. The temporary file has a fixed
// name for each target, so one that a killed save left behind goes at the next save.
// On failure returns false with a German reason in `error`, and the old file is untouched.
// Without the flush the rename still makes the new file appear whole or not at all to every
// reader; only a crash of the machine may leave it empty.
bool WriteFileReplacing(const std::string& name, std::string_view bytes, std::string& error,
                        ReadOnlyFile readOnly = ReadOnlyFile::Refuse,
                        FlushBeforeRename flush = FlushBeforeRename::Yes);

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

// Keeps every function above inside the directory `root` (after symbolic links, with ".." and
// absolute names resolved): a name outside reads as missing, lists and changes to nothing, and
// is refused for a write. Off ("") unless a program that drives this one with generated input
// sets it, so that nothing it reaches can leave its scratch directory.
void ConfineFiles(const std::string& root);

// Whether a replacing write may wait for the disk at all (FlushBeforeRename::Yes). On unless a
// program that drives this one with generated input in a scratch directory turns it off: its
// files need not outlive a power cut, and the wait is most of the time of a save.
void SyncFileWrites(bool on);

// A data file named in the settings: the name as it stands, else a case-insensitive match in
// its directory, else the same two in `dataDir`. Returns the name unchanged when nothing is
// found, so that the caller reports the missing file under the name the user gave.
std::string FindDataFile(const std::string& name, const std::string& dataDir);

}  // namespace zeph::platform
