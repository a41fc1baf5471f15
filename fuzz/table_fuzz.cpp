// Fuzz target for the command table loader: any bytes as a table file. The entries stay within
// their limits, and every loaded name is found again.
#include "compiler/command_table.h"
#include "fuzz_support.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zeph::fuzz::Fail;
  auto table = std::make_unique<zeph::CommandTable>();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  zeph::TableLoadResult r = table->LoadFromBytes(bytes);
  if (!r.Opened) Fail("bytes in memory always open");
  if (table->Count < 0 || table->Count > zeph::MaxCommands) Fail("entry count out of range");
  if (table->LoadedCount != table->Count) Fail("a fresh table holds only loaded entries");
  if (r.TooLarge != (size > 65535)) Fail("TooLarge does not match the size");
  for (int i = 1; i <= table->Count; ++i) {
    const zeph::CommandEntry& e = table->Entries[static_cast<std::size_t>(i)];
    if (e.Name.size() > zeph::MaxCommandText || e.Template.size() > zeph::MaxCommandText)
      Fail("an entry is longer than 20 characters");
    int first = table->FindCommand(e.Name);
    if (first == 0 || first > i) Fail("a loaded name is not found at or before its entry");
    if (table->FindLastCommand(e.Name) < i) Fail("the last match lies before an entry of that name");
  }
  // What a compile adds is dropped again, whatever the table held.
  table->AddCommand("ZZFUZZ", "00");
  table->DropAddedCommands();
  if (table->Count != table->LoadedCount) Fail("added commands were not dropped");
  return 0;
}
