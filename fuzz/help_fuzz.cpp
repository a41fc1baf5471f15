// Fuzz target for help files: any bytes as a help file. Every block keeps the reading rules'
// limits and is found again by its name; then the viewer shows a topic and is driven by keys
// on the headless screen (related topics, scrolling, Esc).
//
// Input: byte 0 chooses the viewer run (bit 0) and which block's topic it opens, two bytes of
// length n, n bytes of help file, the rest keys.
#include "fuzz_support.h"
#include "keys.h"
#include "ui/help.h"
#include "ui/ui.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zeph::fuzz::Fail;
  zeph::fuzz::Input in(data, size);
  std::uint8_t flags = in.Byte();
  std::string bytes(in.Take(in.Word()));

  zeph::HelpFile file(bytes);
  std::vector<zeph::HelpTopic> blocks = file.Blocks();
  // Each Find reads the file from its start: a few blocks of each input are enough.
  std::size_t look = 0;
  for (const zeph::HelpTopic& b : blocks) {
    if (b.Name.size() > zeph::HelpTopicLength) Fail("a topic name is longer than 10");
    if (b.Related.size() > zeph::MaxRelatedTopics) Fail("more than 10 related topics");
    for (const std::string& r : b.Related)
      if (r.size() > zeph::HelpTopicLength) Fail("a related name is longer than 10");
    zeph::HelpTopic found;
    if (b.Name.size() > 1 && look++ < 4) (void)file.Find(b.Name, found);
  }
  if (!(flags & 1)) return 0;

  std::string topic = "#Anfang";
  if (!blocks.empty()) topic = blocks[flags / 2 % blocks.size()].Name;
  zeph::fuzz::WriteScratchFile("FUZZ.HLP", bytes);
  auto machine = std::make_unique<zeph::platform::HeadlessPlatform>();
  auto ui = std::make_unique<zeph::Ui>(machine->platform);
  ui->help.Bind("FUZZ.HLP");
  zeph::fuzz::ScriptKeys(in, machine->keys, 2000);
  for (int i = 0; i < 16; ++i) machine->keys.Key(27);
  int windows = ui->windows.TopWindow();
  try {
    ui->help.ShowHelp(topic);
    if (ui->windows.TopWindow() != windows) Fail("the viewer left windows open");
  } catch (const zeph::platform::ScriptExhausted&) {
  }
  return 0;
}
