#include "compiler/command_table.h"

#include "core/pstring.h"
#include "core/text_file.h"
#include "platform/files.h"

namespace zeph {

namespace {
constexpr std::size_t MaxTableBytes = 65535;
}

TableLoadResult CommandTable::LoadFromBytes(std::string_view bytes) {
  TableLoadResult result;
  result.Opened = true;
  if (bytes.size() > MaxTableBytes) {
    bytes = bytes.substr(0, MaxTableBytes);
    result.TooLarge = true;
  }
  // One pass with three flags that every line end resets. A carriage return or a line feed
  // alone ends a line; every other byte up to 32 except the blank (the line feed of a CR LF
  // among them) is neither content nor separator.
  int entry = 1;
  std::string name, templ;
  bool inName = true, inTemplate = false, inComment = false;
  auto close = [&] {
    if (entry <= MaxCommands) {
      Entries[static_cast<std::size_t>(entry)] = {name, templ};
      ++entry;
    } else {
      result.Truncated = true;
    }
    name.clear();
    templ.clear();
    inName = true;
    inTemplate = inComment = false;
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (inName && b > 32 && name.size() < MaxCommandText) name.push_back(static_cast<char>(UpCase(b)));
    if (inName && b == 32) inName = false;
    if (!inName && b > 32) inTemplate = true;
    if (inTemplate && b == ';') inComment = true;
    if (!inComment && inTemplate && b > 32 && templ.size() < MaxCommandText)
      templ.push_back(static_cast<char>(UpCase(b)));
    if (EndsLine(bytes, i) || i + 1 == bytes.size()) close();
  }
  Count = LoadedCount = static_cast<std::int16_t>(entry - 1);
  return result;
}

TableLoadResult CommandTable::LoadFromFile(const std::string& path) {
  std::string bytes;
  platform::ReadStatus read = platform::ReadRegularFile(path, MaxTableBytes, bytes);
  if (read == platform::ReadStatus::NotRegular) {
    TableLoadResult r;
    r.NotRegular = true;
    return r;
  }
  if (read != platform::ReadStatus::Read && read != platform::ReadStatus::TooLarge) return {};
  TableLoadResult r = LoadFromBytes(bytes);
  r.TooLarge = read == platform::ReadStatus::TooLarge;
  return r;
}

int CommandTable::FindCommand(std::string_view name) const {
  for (int i = 1; i <= Count && i <= MaxCommands; ++i)
    if (Entries[static_cast<std::size_t>(i)].Name == name) return i;
  return 0;
}

int CommandTable::FindLastCommand(std::string_view name) const {
  for (int i = Count < MaxCommands ? Count : MaxCommands; i >= 1; --i)
    if (Entries[static_cast<std::size_t>(i)].Name == name) return i;
  return 0;
}

bool CommandTable::NameExists(std::string_view name) const { return FindCommand(name) != 0; }

bool CommandTable::AddCommand(std::string_view name, std::string_view templ) {
  if (Count >= MaxCommands) return false;
  ++Count;
  Entries[static_cast<std::size_t>(Count)] = {Cutted(name, MaxCommandText), Cutted(templ, MaxCommandText)};
  return true;
}

}  // namespace zeph
