// The source text in memory: a doubly linked list of lines of at most 255 characters, its file
// format, and the heap figure the editor and the loaders watch.
//
// Every line record and line text is taken and released here, so that the heap budget counts
// exactly what the text holds: a line costs its length plus one byte for its text and a small
// record. The budget belongs to the program object (one TextBuffer per program); tests set a
// small one to reach the low-memory paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace zeph {

struct TextLine {
  std::string Text;          // 0..255 characters
  TextLine* Next = nullptr;  // nil for the last line
  TextLine* Prev = nullptr;  // nil for the first line
};

// Below this many free bytes loading stops, the editor warns and block copies stop growing.
inline constexpr int LowMemoryLimit = 10000;

class TextBuffer {
 public:
  TextBuffer() = default;
  ~TextBuffer();
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  // The first line of the text; nil when there is no text.
  TextLine* TextHead = nullptr;

  // Bytes the text may take in all. The default is far beyond any source file, so the
  // low-memory paths only trigger where a test asks for them.
  std::size_t HeapBudget = std::size_t{1} << 30;
  std::size_t HeapUsed() const { return used_; }
  // Free bytes of the budget, capped at 32767 as the 16-bit figure always was.
  int AvailableMemory() const;

  // What one line costs: its text with the length byte, and a record of three pointers as
  // the original program's far pointers were (4 bytes each).
  static std::size_t LineCost(std::size_t length) { return length + 1 + 12; }

  // A line standing alone (Next and Prev nil).
  TextLine* NewLine(std::string_view text);
  // Releases one line's record and text; the caller has unlinked it.
  void DisposeLine(TextLine* line);
  // Gives the line a new text (cut at 255 characters). Takes the string over, so a caller
  // that has built the text beforehand changes the line without allocating.
  void SetText(TextLine* line, std::string text);

  // A new line with `text` after `p` (alone when `p` is nil); `p` then points to it.
  void InsertLineAfter(TextLine*& p, std::string_view text);
  // Unlinks and releases the line; `p` becomes nil. TextHead is the caller's business.
  void RemoveLine(TextLine*& p);
  // Releases `p` and every line after it; `p` becomes nil.
  void FreeText(TextLine*& p);
  // Releases the whole text; what is written next is a new text, with CR LF line ends.
  void FreeText();

  // Reads the file into TextHead, replacing the text. A file that cannot be read leaves the
  // text as it was and returns false with a German reason.
  bool LoadText(const std::string& name, std::string& error);
  // Reads the file into a separate chain (the block read); `chain` must be nil.
  bool LoadChain(const std::string& name, TextLine*& chain, std::string& error);
  // Writes the text in the file format, through a temporary file that replaces the old one.
  // On failure the old file and the text are untouched. A read-only file is replaced only
  // when the user agreed to it.
  bool SaveText(const std::string& name, std::string& error,
                platform::ReadOnlyFile readOnly = platform::ReadOnlyFile::Refuse) const;

  // The line end SaveText writes: the one of the file LoadText read (the first line end in it
  // decides), CR LF for a new text.
  std::string LineEnd = "\r\n";

  // The file format: lines end at carriage return or at a line feed alone (a line feed right
  // after a carriage return belongs to the line end), the text ends at character 26, lines are
  // cut into pieces of 255 characters. Stops quietly once less than LowMemoryLimit bytes are
  // free. Files larger than MaxSourceBytes are refused before this.
  TextLine* ParseText(std::string_view bytes);
  // Lines joined by `lineEnd`, none after the last.
  static std::string FormatText(const TextLine* head, std::string_view lineEnd = "\r\n");
  // The line end a file's text is in: LF when its first line end is a line feed alone, else
  // CR LF (also for a file of one line).
  static std::string_view LineEndOf(std::string_view bytes);

  long LineCount() const;
  // The line texts in order (for tests and diagnostics).
  std::vector<std::string> Lines() const;
  void SetLines(const std::vector<std::string>& lines);

 private:
  std::size_t used_ = 0;
};

}  // namespace zeph
