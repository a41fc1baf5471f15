#include "editor/text_buffer.h"

#include "core/pstring.h"
#include "core/text_file.h"
#include "platform/files.h"

#include <algorithm>

namespace zeph {

TextBuffer::~TextBuffer() { FreeText(TextHead); }

int TextBuffer::AvailableMemory() const {
  if (used_ >= HeapBudget) return 0;
  std::size_t left = HeapBudget - used_;
  return left > 32767 ? 32767 : static_cast<int>(left);
}

TextLine* TextBuffer::NewLine(std::string_view text) {
  auto* line = new TextLine;
  line->Text = Cutted(text);
  used_ += LineCost(line->Text.size());
  return line;
}

void TextBuffer::DisposeLine(TextLine* line) {
  if (!line) return;
  used_ -= std::min(used_, LineCost(line->Text.size()));
  delete line;
}

void TextBuffer::SetText(TextLine* line, std::string text) {
  Cut(text);
  used_ -= std::min(used_, line->Text.size());
  used_ += text.size();
  line->Text = std::move(text);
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

TextLine* TextBuffer::ParseText(std::string_view bytes) {
  std::size_t end = bytes.find('\x1A');
  if (end != std::string_view::npos) bytes = bytes.substr(0, end);
  TextLine* head = nullptr;
  TextLine* last = nullptr;
  std::size_t i = 0;
  bool first = true;
  for (;;) {
    if (i >= bytes.size()) break;
    if (AvailableMemory() < LowMemoryLimit) break;
    // Only a line end that is actually next is skipped: a piece cut at 255 characters goes on
    // in the following line.
    if (!first) i += LineEndLength(bytes, i);
    first = false;
    std::size_t stop = FindLineEnd(bytes.substr(0, std::min(bytes.size(), i + MaxStr)), i);
    InsertLineAfter(last, bytes.substr(i, stop - i));
    if (!head) head = last;
    i = stop;
  }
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
    bytes += l->Text;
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

bool TextBuffer::LoadChain(const std::string& name, TextLine*& chain, std::string& error) {
  std::string bytes;
  if (!ReadTextFile(name, bytes, error)) return false;
  error.clear();
  chain = ParseText(bytes);
  return true;
}

bool TextBuffer::LoadText(const std::string& name, std::string& error) {
  std::string bytes;
  // Read first: a file that vanished or cannot be read must not cost the text in memory.
  if (!ReadTextFile(name, bytes, error)) return false;
  error.clear();
  FreeText(TextHead);
  TextHead = ParseText(bytes);
  LineEnd = LineEndOf(bytes);
  return true;
}

bool TextBuffer::SaveText(const std::string& name, std::string& error,
                          platform::ReadOnlyFile readOnly) const {
  return platform::WriteFileReplacing(name, FormatText(TextHead, LineEnd), error, readOnly);
}

long TextBuffer::LineCount() const {
  long n = 0;
  for (const TextLine* l = TextHead; l; l = l->Next) ++n;
  return n;
}

std::vector<std::string> TextBuffer::Lines() const {
  std::vector<std::string> v;
  for (const TextLine* l = TextHead; l; l = l->Next) v.push_back(l->Text);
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
