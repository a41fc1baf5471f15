// Fuzz target for source texts: any bytes as a file, loaded, saved, loaded and saved again.
// The two saves are byte-identical, no line is longer than 255, and the list links up both
// ways. Byte 0 chooses a small heap budget (bit 0) and a round trip through real files in the
// scratch directory (low four bits 0xF); the rest is the file.
#include "editor/text_buffer.h"
#include "fuzz_support.h"

namespace {

using zeph::fuzz::Fail;

void CheckList(const zeph::TextBuffer& text) {
  const zeph::TextLine* prev = nullptr;
  for (const zeph::TextLine* l = text.TextHead; l; l = l->Next) {
    if (l->Prev != prev) Fail("a line's back link is wrong");
    if (l->Text.size() > 255) Fail("a line is longer than 255");
    prev = l;
  }
}

std::string SaveLoadSave(std::string_view bytes, std::size_t budget, bool files) {
  zeph::TextBuffer text;
  text.HeapBudget = budget;
  if (files) {
    zeph::fuzz::WriteScratchFile("FUZZ.M35", bytes);
    std::string error;
    if (!text.LoadText("FUZZ.M35", error)) Fail("a source in the scratch directory did not load");
    if (!text.SaveText("FUZZ.M35", error)) Fail("a source in the scratch directory did not save");
    std::string saved;
    if (!zeph::platform::ReadWholeFile("FUZZ.M35", saved)) Fail("the saved source did not read");
    CheckList(text);
    return saved;
  }
  text.TextHead = text.ParseText(bytes);
  text.LineEnd = zeph::TextBuffer::LineEndOf(bytes);
  CheckList(text);
  return zeph::TextBuffer::FormatText(text.TextHead, text.LineEnd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zeph::fuzz::Input in(data, size);
  std::uint8_t flags = in.Byte();
  std::size_t budget = (flags & 1) ? 20000 + std::size_t{flags} * 64 : std::size_t{1} << 30;
  bool files = (flags & 0x0F) == 0x0F;
  std::string once = SaveLoadSave(in.Rest(), budget, files);
  std::string twice = SaveLoadSave(once, budget, files);
  if (once != twice) Fail("a saved source loads and saves to other bytes");
  return 0;
}
