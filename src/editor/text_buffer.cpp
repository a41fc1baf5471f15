#include "editor/text_buffer.h"

#include "core/pstring.h"
#include "core/text_file.h"
#include "platform/files.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include <sys/stat.h>

namespace zeph {

TextBuffer::~TextBuffer() { FreeText(TextHead); }

int TextBuffer::AvailableMemory() const {
  if (used_ >= HeapBudget) return 0;
  std::size_t left = HeapBudget - used_;
  return left > 32767 ? 32767 : static_cast<int>(left);
}

const unsigned char* TextBuffer::HeapText(std::string_view text) {
  std::size_t n = std::min(text.size(), MaxStr);
  auto* p = new unsigned char[n + 1];
  p[0] = static_cast<unsigned char>(n);
  if (n) std::memcpy(p + 1, text.data(), n);
  return p;
}

TextBuffer::FileBlock* TextBuffer::BlockOf(const TextLine* line) {
  if (blocks_.empty()) return nullptr;
  auto it = blocks_.upper_bound(line);
  if (it == blocks_.begin()) return nullptr;
  --it;
  FileBlock* block = it->second.get();
  return std::less<const TextLine*>()(line, block->Lines.get() + block->Count) ? block : nullptr;
}

void TextBuffer::ReleaseText(TextLine* line, FileBlock* block) {
  const unsigned char* p = line->Text.p_;
  line->Text.p_ = LineText::kNoText;
  if (p == LineText::kNoText) return;
  if (block) {
    const auto* first = reinterpret_cast<const unsigned char*>(block->Bytes.data());
    std::less_equal<const unsigned char*> le;
    if (le(first, p) && std::less<const unsigned char*>()(p, first + block->Bytes.size())) return;
  }
  delete[] p;
}

TextLine* TextBuffer::NewLine(std::string_view text) {
  auto* line = new TextLine;
  line->Text.p_ = HeapText(text);
  used_ += LineCost(line->Text.size());
  return line;
}

void TextBuffer::DisposeLine(TextLine* line) {
  if (!line) return;
  used_ -= std::min(used_, LineCost(line->Text.size()));
  FileBlock* block = BlockOf(line);
  ReleaseText(line, block);
  if (!block) {
    delete line;
    return;
  }
  if (--block->Live == 0) blocks_.erase(block->Lines.get());
}

void TextBuffer::SetText(TextLine* line, std::string text) {
  Cut(text);
  used_ -= std::min(used_, line->Text.size());
  used_ += text.size();
  const unsigned char* p = HeapText(text);
  ReleaseText(line, BlockOf(line));
  line->Text.p_ = p;
}

void TextBuffer::InsertLineAfter(TextLine*& p, std::string_view text) {
  TextLine* line = NewLine(text);
  if (p) {
    line->Prev = p;
    line->Next = p->Next;
    if (p->Next) p->Next->Prev = line;
    p->Next = line;
  }
  p = line;
}

void TextBuffer::RemoveLine(TextLine*& p) {
  if (!p) return;
  if (p->Prev) p->Prev->Next = p->Next;
  if (p->Next) p->Next->Prev = p->Prev;
  DisposeLine(p);
  p = nullptr;
}

void TextBuffer::FreeText() {
  FreeText(TextHead);
  LineEnd = "\r\n";
}

void TextBuffer::FreeText(TextLine*& p) {
  TextLine* line = p;
  while (line) {
    TextLine* next = line->Next;
    DisposeLine(line);
    line = next;
  }
  p = nullptr;
}

namespace {

// One piece of a line as the file format cuts it: the characters from `at` up to the next line
// end or 255 of them, and the line end behind it (0 for a piece that was cut, or at the end).
// A line feed at the start of a piece never follows a carriage return (that one would have been
// part of the line end before), so any carriage return or line feed ends a piece.
struct Piece {
  std::size_t Stop;
  std::size_t LineEnd;
};

Piece PieceAt(const char* b, std::size_t n, std::size_t at) {
  // Searched for with memchr, which takes many bytes at a time: a large text is mostly
  // characters between line ends.
  const char* s = b + at;
  std::size_t span = std::min(n - at, MaxStr);
  if (const void* lf = std::memchr(s, '\n', span)) span = static_cast<std::size_t>(static_cast<const char*>(lf) - s);
  if (const void* cr = std::memchr(s, '\r', span)) span = static_cast<std::size_t>(static_cast<const char*>(cr) - s);
  std::size_t j = at + span;
  std::size_t end = 0;
  if (j < n && (b[j] == '\r' || b[j] == '\n')) end = b[j] == '\r' && j + 1 < n && b[j + 1] == '\n' ? 2 : 1;
  return {j, end};
}

}  // namespace

TextLine* TextBuffer::ParseText(std::string_view bytes) { return ParseText(std::string(bytes)); }

TextLine* TextBuffer::ParseText(std::string&& bytes) {
  std::size_t cut = bytes.find('\x1A');
  if (cut != std::string::npos) bytes.resize(cut);
  const std::size_t n = bytes.size();
  if (n == 0) return nullptr;
  // The lines are written over the file's bytes, each as its length byte and its characters. A
  // line end makes room for the next length byte; where pieces follow without one (a cut line,
  // the last line) the writing would overtake the reading, so first count how far, and move the
  // bytes up by that much.
  std::size_t pieces = 0, written = 0, ahead = 0;
  for (std::size_t at = 0;;) {
    Piece p = PieceAt(bytes.data(), n, at);
    ++pieces;
    written += 1 + (p.Stop - at);
    std::size_t next = p.Stop < n ? p.Stop + p.LineEnd : n;
    if (written > next) ahead = std::max(ahead, written - next);
    if (p.Stop >= n) break;
    at = next;
  }
  // The block takes the bytes over before any line points into them: a short text sits inside
  // the string itself and moves with it.
  auto block = std::make_unique<FileBlock>();
  block->Bytes = std::move(bytes);
  block->Bytes.resize(n + ahead);
  char* b = block->Bytes.data();
  if (ahead) std::memmove(b + ahead, b, n);
  const std::size_t end = n + ahead;

  block->Lines.reset(new TextLine[pieces]);
  block->Count = pieces;
  TextLine* head = nullptr;
  TextLine* last = nullptr;
  std::size_t w = 0;
  for (std::size_t at = ahead;;) {
    if (AvailableMemory() < LowMemoryLimit) break;
    Piece p = PieceAt(b, end, at);
    std::size_t length = p.Stop - at;
    std::memmove(b + w + 1, b + at, length);
    b[w] = static_cast<char>(length);
    TextLine* line = &block->Lines[block->Live++];
    line->Text.p_ = reinterpret_cast<const unsigned char*>(b + w);
    used_ += LineCost(length);
    w += 1 + length;
    if (last) {
      last->Next = line;
      line->Prev = last;
    } else {
      head = line;
    }
    last = line;
    if (p.Stop >= end) break;
    at = p.Stop + p.LineEnd;
  }
  if (block->Live == 0) return nullptr;
  block->Bytes.resize(w);
  TextLine* first = block->Lines.get();
  blocks_.emplace(first, std::move(block));
  return head;
}

std::string_view TextBuffer::LineEndOf(std::string_view bytes) {
  std::size_t end = bytes.find('\x1A');
  if (end != std::string_view::npos) bytes = bytes.substr(0, end);
  std::size_t at = FindLineEnd(bytes, 0);
  return at < bytes.size() && bytes[at] == '\n' ? "\n" : "\r\n";
}

std::string TextBuffer::FormatText(const TextLine* head, std::string_view lineEnd) {
  std::size_t size = 0;
  for (const TextLine* l = head; l; l = l->Next) size += l->Text.size() + lineEnd.size();
  std::string bytes;
  bytes.reserve(size);
  for (const TextLine* l = head; l; l = l->Next) {
    bytes += l->Text.view();
    if (l->Next) bytes += lineEnd;
  }
  return bytes;
}

// Only plain files are read: a device or a pipe named by mistake (/dev/zero, a FIFO) would
// never end, or never begin.
static bool ReadTextFile(const std::string& name, std::string& bytes, std::string& error) {
  platform::ReadStatus read = platform::ReadRegularFile(name, MaxSourceBytes, bytes);
  if (read == platform::ReadStatus::Read) return true;
  error = platform::ReadProblem(read);
  bytes.clear();
  return false;
}

// The file's bytes become its lines' block: the room that the lines may need beyond the file
// (a length byte per piece of a long line, and one more) is taken before the read, so that the
// block is never copied.
static void ReserveForLines(const std::string& name, std::string& bytes) {
  struct stat st {};
  if (stat(platform::SystemName(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return;
  std::size_t size = static_cast<std::size_t>(st.st_size);
  if (size <= MaxSourceBytes) bytes.reserve(size + size / MaxStr + 2);
}

bool TextBuffer::LoadChain(const std::string& name, TextLine*& chain, std::string& error) {
  std::string bytes;
  ReserveForLines(name, bytes);
  if (!ReadTextFile(name, bytes, error)) return false;
  error.clear();
  chain = ParseText(std::move(bytes));
  return true;
}

bool TextBuffer::LoadText(const std::string& name, std::string& error) {
  std::string bytes;
  ReserveForLines(name, bytes);
  // Read first: a file that vanished or cannot be read must not cost the text in memory.
  if (!ReadTextFile(name, bytes, error)) return false;
  error.clear();
  FreeText(TextHead);
  LineEnd = LineEndOf(bytes);
  TextHead = ParseText(std::move(bytes));
  return true;
}

bool TextBuffer::SaveText(const std::string& name, std::string& error,
                          platform::ReadOnlyFile readOnly) const {
  return platform::WriteFileReplacing(name, FormatText(TextHead, LineEnd), error, readOnly);
}

namespace {

// Two independent 64-bit hashes taken eight characters at a time.
struct FingerprintHash {
  std::uint64_t a = 14695981039346656037ull, b = 0x9E3779B97F4A7C15ull;
  void Add(std::uint64_t w) {
    a = (a ^ w) * 0x100000001b3ull;
    a ^= a >> 32;
    b = (b + w) * 0xff51afd7ed558ccdull;
    b ^= b >> 29;
  }
};

}  // namespace

std::array<std::uint64_t, 4> TextBuffer::Fingerprint() const {
  std::array<std::uint64_t, 4> f{14695981039346656037ull, 0x9E3779B97F4A7C15ull, 0, 0};
  if (!TextHead || (!TextHead->Next && TextHead->Text.view().find_first_not_of(' ') == std::string_view::npos))
    return f;
  FingerprintHash h;
  for (const TextLine* l = TextHead; l; l = l->Next) {
    std::string_view t = l->Text.view();
    std::size_t n = t.size();
    while (n > 0 && t[n - 1] == ' ') --n;
    // The length first: it says how many words of characters follow, so that no two texts
    // give the same words (moving a character across a line end changes the figure).
    h.Add(n | std::uint64_t{1} << 63);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, t.data() + i, 8);
      h.Add(w);
    }
    if (i < n) {
      std::uint64_t w = 0;
      std::memcpy(&w, t.data() + i, n - i);
      h.Add(w);
    }
    ++f[2];
    f[3] += n;
  }
  f[0] = h.a;
  f[1] = h.b;
  return f;
}

long TextBuffer::LineCount() const {
  long n = 0;
  for (const TextLine* l = TextHead; l; l = l->Next) ++n;
  return n;
}

std::vector<std::string> TextBuffer::Lines() const {
  std::vector<std::string> v;
  for (const TextLine* l = TextHead; l; l = l->Next) v.push_back(l->Text.str());
  return v;
}

void TextBuffer::SetLines(const std::vector<std::string>& lines) {
  FreeText(TextHead);
  TextLine* last = nullptr;
  for (const auto& s : lines) {
    InsertLineAfter(last, s);
    if (!TextHead) TextHead = last;
  }
}

}  // namespace zeph
