#include "hexedit/code_file.h"

#include "platform/files.h"

#include <algorithm>
#include <string_view>

namespace zeph {

CodeFileResult ReadCodeFileBytes(const std::string& name, CodeImage& image) {
  CodeFileResult r;
  std::string bytes;
  // Never more than the image and one byte: that byte tells a file of exactly 8192 bytes from
  // a longer one. A device or FIFO is never opened.
  switch (platform::ReadRegularFile(name, CodeImageSize, bytes)) {
    case platform::ReadStatus::Read: r.Status = CodeFileStatus::Loaded; break;
    case platform::ReadStatus::TooLarge: r.Status = CodeFileStatus::TooLong; break;
    case platform::ReadStatus::NotRegular: r.Status = CodeFileStatus::NotRegular; return r;
    default: return r;
  }
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(image.Bytes.data()));
  r.BytesRead = static_cast<long>(bytes.size());
  image.CodeEnd = static_cast<std::int16_t>(r.BytesRead - 1);
  image.CodeLength = image.CodeEnd;
  return r;
}

bool WriteCodeFile(const std::string& name, const CodeImage& image, long count, std::string& error,
                   platform::ReadOnlyFile readOnly) {
  if (count < 0) count = 0;
  if (count > CodeImageSize) count = CodeImageSize;
  std::string_view bytes(reinterpret_cast<const char*>(image.Bytes.data()),
                         static_cast<std::size_t>(count));
  return platform::WriteFileReplacing(name, bytes, error, readOnly);
}

std::string CodeFileMessage(const CodeFileResult& result) {
  switch (result.Status) {
    case CodeFileStatus::Loaded: return {};
    case CodeFileStatus::TooLong: return "* Datei zu lang: nur 8192 Bytes geladen!";
    case CodeFileStatus::NotRegular: return "* Keine gew\x94hnliche Datei!";
    case CodeFileStatus::ReadError: break;
  }
  return "* Datei-Lesefehler!";
}

}  // namespace zeph
