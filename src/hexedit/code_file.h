// Code files (*.BIN): the image bytes from index 0 on, one file byte per image byte, with no
// header, address, length or trailer. These are the file halves of Load and Save, without a
// screen.
#pragma once

#include "core/code_image.h"
#include "platform/files.h"

#include <string>

namespace zeph {

enum class CodeFileStatus {
  Loaded,      // the whole file is in the image
  TooLong,     // the file is longer than the image: the first 8192 bytes were taken
  ReadError,   // the file could not be opened or read; the image is unchanged
  NotRegular,  // a device, FIFO or socket: never opened; the image is unchanged
};

struct CodeFileResult {
  CodeFileStatus Status = CodeFileStatus::ReadError;
  long BytesRead = 0;  // bytes stored into the image
};

// Reads `name` into image bytes 0 on and sets CodeEnd and CodeLength to the number of bytes
// stored minus 1 (so -1 for an empty file). Never stores beyond index 8191. On a read error the
// image and its counts are left as they were.
CodeFileResult ReadCodeFileBytes(const std::string& name, CodeImage& image);

// Writes image bytes 0 to count - 1 to `name` through a temporary file that then replaces the
// old one; a count of 0 or less gives an empty file, one above 8192 is cut to the image.
// False with a German reason in `error` when the file cannot be written (a read-only file only
// after the user agreed to replace it).
bool WriteCodeFile(const std::string& name, const CodeImage& image, long count, std::string& error,
                   platform::ReadOnlyFile readOnly = platform::ReadOnlyFile::Refuse);

// The German line that tells the user what a read did not manage; empty when all went well.
std::string CodeFileMessage(const CodeFileResult& result);

}  // namespace zeph
