// Fuzz target for the editor: a text and a key script on the headless screen. After every key
// the line list links up both ways and no line is longer than 255.
//
// Input: byte 0 chooses a small heap budget (bit 0, to reach the low-memory paths) and the
// insert or overwrite mode (bit 1), two bytes of length n, n bytes of text in the file format,
// the rest keys (0xE0 and a scan code for an extended key). Esc ends the run; the work file
// goes to the scratch directory.
#include "editor/editor.h"
#include "editor/text_buffer.h"
#include "fuzz_support.h"
#include "keys.h"
#include "ui/ui.h"

#include <memory>

namespace {

using zeph::fuzz::Fail;

void CheckList(const zeph::TextBuffer& text) {
  const zeph::TextLine* prev = nullptr;
  long n = 0;
  for (const zeph::TextLine* l = text.TextHead; l; l = l->Next) {
    if (l->Prev != prev) Fail("a line's back link is wrong");
    if (l->Text.size() > 255) Fail("a line is longer than 255");
    if (++n > 70000) Fail("the line list does not end");
    prev = l;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zeph::fuzz::Input in(data, size);
  std::uint8_t flags = in.Byte();
  std::string_view file = in.Take(in.Word());

  auto machine = std::make_unique<zeph::platform::HeadlessPlatform>();
  auto ui = std::make_unique<zeph::Ui>(machine->platform);
  zeph::Settings settings;
  zeph::ProgramState state;
  zeph::Hooks hooks;
  auto text = std::make_unique<zeph::TextBuffer>();
  if (flags & 1) text->HeapBudget = 12000 + std::size_t{flags} * 40;
  text->TextHead = text->ParseText(file);
  zeph::Editor editor(*ui, settings, state, *text, hooks);
  editor.Overwrite = flags & 2;
  const zeph::TextBuffer& list = *text;
  zeph::fuzz::ScriptKeys(in, machine->keys, 1500, [&list] { CheckList(list); });
  for (int i = 0; i < 4; ++i) machine->keys.Key(27);
  try {
    editor.EditWorkFile();
  } catch (const zeph::platform::ScriptExhausted&) {
  }
  CheckList(*text);
  zeph::fuzz::ClearScratch();
  return 0;
}
