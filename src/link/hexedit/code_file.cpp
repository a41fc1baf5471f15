/*
 * Moves the code image between memory and a binary file, and turns the outcome of a read into the
 * line shown to the user. Reading fills the caller's image in place and reports through a result
 * whose status then selects the message; writing reports through its return value and an error
 * string instead.
 */
#include "link/hexedit/code_file.h"

#include "platform/files.h"

#include <fstream>
#include <string_view>

namespace zeph {

CodeFileResult ReadCodeFileBytes(const std::string& name, CodeImage& image) {
  CodeFileResult r;
  // A directory opens as a stream on this system but never reads; FileExists refuses it.
  if (!platform::FileExists(name)) return r;
  std::ifstream in(platform::SystemName(name), std::ios::binary);
  if (!in) return r;
  // A shorter file overwrites only the front of the image; the bytes behind it keep their earlier
  // values.
  in.read(reinterpret_cast<char*>(image.Bytes.data()), CodeImageSize);
  r.BytesRead = static_cast<long>(in.gcount());
  if (in.bad()) return r;
  if (r.BytesRead == CodeImageSize) {
    // One byte more tells a file of exactly 8192 bytes from a longer one.
    char extra;
    in.clear();
    if (in.read(&extra, 1); in.gcount() == 1) {
      r.Status = CodeFileStatus::TooLong;
    } else if (in.bad()) {
      return r;
    } else {
      r.Status = CodeFileStatus::Loaded;
    }
  } else {
    r.Status = CodeFileStatus::Loaded;
  }
  // Index of the last byte read, not a count: 3 bytes give 2, a full image 8191, an empty file -1.
  image.CodeEnd = static_cast<std::int16_t>(r.BytesRead - 1);
  image.CodeLength = image.CodeEnd;
  return r;
}

bool WriteCodeFile(const std::string& name, const CodeImage& image, long count, std::string& error) {
  // Clamped at both ends so that the view below stays inside the image; a negative count writes an
  // empty file.
  if (count < 0) count = 0;
  if (count > CodeImageSize) count = CodeImageSize;
  std::string_view bytes(reinterpret_cast<const char*>(image.Bytes.data()),
                         static_cast<std::size_t>(count));
  return platform::WriteFileReplacing(name, bytes, error);
}

std::string CodeFileMessage(const CodeFileResult& result) {
  switch (result.Status) {
    case CodeFileStatus::Loaded: return {};
    case CodeFileStatus::TooLong: return "* Datei zu lang: nur 8192 Bytes geladen!";
    case CodeFileStatus::ReadError: break;
  }
  return "* Datei-Lesefehler!";
}

}  // namespace zeph
