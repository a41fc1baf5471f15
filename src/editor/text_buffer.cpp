#include "editor/text_buffer.h"

#include "core/pstring.h"
#include "platform/files.h"

#include <algorithm>
#include <filesystem>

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
  if (end == std::string_view::npos) end = bytes.size();
  TextLine* head = nullptr;
  TextLine* last = nullptr;
  std::size_t i = 0;
  bool first = true;
  for (;;) {
    if (i >= end) break;
    if (AvailableMemory() < LowMemoryLimit) break;
    if (!first && bytes[i] == '\r') {
      ++i;
      if (i < end && bytes[i] == '\n') ++i;
    }
    first = false;
    std::size_t stop = std::min(end, i + MaxStr);
    std::size_t cr = bytes.find('\r', i);
    if (cr != std::string_view::npos && cr < stop) stop = cr;
    InsertLineAfter(last, bytes.substr(i, stop - i));
    if (!head) head = last;
    i = stop;
  }
  return head;
}

std::string TextBuffer::FormatText(const TextLine* head) {
  std::size_t size = 0;
  for (const TextLine* l = head; l; l = l->Next) size += l->Text.size() + 2;
  std::string bytes;
  bytes.reserve(size);
  for (const TextLine* l = head; l; l = l->Next) {
    bytes += l->Text;
    if (l->Next) bytes += "\r\n";
  }
  return bytes;
}

// Only plain files are read: a device or a pipe named by mistake (/dev/zero, a FIFO) would
// never end.
static bool ReadTextFile(const std::string& name, std::string& bytes, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(platform::SystemName(name), ec)) {
    error = std::filesystem::exists(platform::SystemName(name), ec) ? "Keine gew\x94hnliche Datei" : "Datei nicht gefunden";
    return false;
  }
  if (!platform::ReadWholeFile(name, bytes)) {
    error = "Datei nicht lesbar";
    return false;
  }
  return true;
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
  return true;
}

bool TextBuffer::SaveText(const std::string& name, std::string& error) const {
  return platform::WriteFileReplacing(name, FormatText(TextHead), error);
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
