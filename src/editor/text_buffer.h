// The source text in memory: a doubly linked list of lines of at most 255 characters, its file
// format, and the heap figure the editor and the loaders watch.
//
// Every line record and line text is taken and released here, so that the heap budget counts
// exactly what the text holds: a line costs its length plus one byte for its text and a small
// record. A loaded file keeps its lines in one block: the file's own bytes, each line end
// turned into the next line's length byte, and the records side by side; a line given a new
// text gets a block of its own, and the file's block goes when its last line does. The budget belongs to the program object (one TextBuffer per program); tests set a
// small one to reach the low-memory paths.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace zeph {

// A line's characters: a pointer to a length-prefixed string (the length byte, then 0 to 255
// characters) that the TextBuffer owns. It reads like a constant std::string; a line gets a new
// text only through TextBuffer::SetText.
class LineText {
 public:
  LineText() = default;
  std::size_t size() const { return p_[0]; }
  std::size_t length() const { return p_[0]; }
  bool empty() const { return p_[0] == 0; }
  const char* data() const { return reinterpret_cast<const char*>(p_ + 1); }
  const char* begin() const { return data(); }
  const char* end() const { return data() + size(); }
  char operator[](std::size_t i) const { return data()[i]; }
  char back() const { return data()[size() - 1]; }
  std::string_view view() const { return {data(), size()}; }
  std::string str() const { return std::string(view()); }
  std::string substr(std::size_t pos, std::size_t n = std::string::npos) const {
    return std::string(view().substr(pos, n));
  }
  std::size_t find(char c, std::size_t pos = 0) const { return view().find(c, pos); }
  std::size_t find(std::string_view t, std::size_t pos = 0) const { return view().find(t, pos); }
  operator std::string_view() const { return view(); }
  operator std::string() const { return str(); }
  friend bool operator==(const LineText& a, const LineText& b) { return a.view() == b.view(); }
  friend bool operator==(const LineText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const LineText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const LineText& a, const char* b) { return a.view() == b; }
  friend std::string operator+(const LineText& a, std::string_view b) { return a.str().append(b); }
  friend std::string operator+(const LineText& a, const std::string& b) { return a.str().append(b); }
  friend std::string operator+(const LineText& a, const char* b) { return a.str().append(b); }
  friend std::string operator+(std::string a, const LineText& b) { return a.append(b.view()); }
  friend std::string operator+(const char* a, const LineText& b) { return std::string(a).append(b.view()); }

 private:
  friend class TextBuffer;
  static constexpr unsigned char kNoText[1] = {0};
  const unsigned char* p_ = kNoText;
};

inline std::ostream& operator<<(std::ostream& out, const LineText& t) { return out << t.view(); }

struct TextLine {
  LineText Text;             // 0..255 characters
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
  // How many blocks of loaded files are still in use (for tests).
  std::size_t FileBlocks() const { return blocks_.size(); }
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
  // The same, keeping the lines in `bytes` itself, which the buffer takes over.
  TextLine* ParseText(std::string&& bytes);
  // Lines joined by `lineEnd`, none after the last.
  static std::string FormatText(const TextLine* head, std::string_view lineEnd = "\r\n");
  // The line end a file's text is in: LF when its first line end is a line feed alone, else
  // CR LF (also for a file of one line).
  static std::string_view LineEndOf(std::string_view bytes);

  // What the text says, for the question whether it changed since it was loaded or saved: two
  // independent 64-bit hashes, the line count and the characters. The blanks at a line's end
  // do not count (the editor drops them from every line it stores, which is no change the user
  // made), and one empty line (what the editor opens on) is the same as no text.
  std::array<std::uint64_t, 4> Fingerprint() const;

  long LineCount() const;
  // The line texts in order (for tests and diagnostics).
  std::vector<std::string> Lines() const;
  void SetLines(const std::vector<std::string>& lines);

 private:
  // A loaded file's lines: their texts in `Bytes`, their records in `Lines`.
  struct FileBlock {
    std::string Bytes;
    std::unique_ptr<TextLine[]> Lines;
    std::size_t Count = 0;  // records in Lines
    std::size_t Live = 0;   // records not yet released
  };
  FileBlock* BlockOf(const TextLine* line);
  void ReleaseText(TextLine* line, FileBlock* block);
  static const unsigned char* HeapText(std::string_view text);

  std::size_t used_ = 0;
  std::map<const TextLine*, std::unique_ptr<FileBlock>> blocks_;  // by their first record
};

}  // namespace zeph
