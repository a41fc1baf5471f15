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
  // Line by line. A carriage return or a line feed alone ends a line; every other byte up to
  // 32 except the blank (the line feed of a CR LF among them) is neither content nor separator.
  // The name runs up to the first blank; behind it the template gathers every byte above 32 up
  // to the first ";", which starts the comment.
  int entry = 1;
  const std::size_t n = bytes.size();
  for (std::size_t from = 0; from < n;) {
    std::size_t last = from;
    while (last + 1 < n && (static_cast<unsigned char>(bytes[last]) > '\r' || !EndsLine(bytes, last))) ++last;
    char name[MaxCommandText], templ[MaxCommandText];
    std::size_t nameLength = 0, templLength = 0, i = from;
    for (; i <= last && bytes[i] != ' '; ++i) {
      unsigned char b = static_cast<unsigned char>(bytes[i]);
      if (b > 32 && nameLength < MaxCommandText) name[nameLength++] = static_cast<char>(UpCase(b));
    }
    for (; i <= last; ++i) {
      unsigned char b = static_cast<unsigned char>(bytes[i]);
      if (b == ';') break;
      if (b > 32 && templLength < MaxCommandText) templ[templLength++] = static_cast<char>(UpCase(b));
    }
    from = last + 1;
    if (entry <= MaxCommands) {
      CommandEntry& e = Entries[static_cast<std::size_t>(entry)];
      e.Name.assign(name, nameLength);
      e.Template.assign(templ, templLength);
      ++entry;
    } else {
      result.Truncated = true;
    }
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

namespace {
// Length and first character first: most names of a table differ in one of them.
bool SameName(const std::string& entry, std::string_view name) {
  return entry.size() == name.size() && (name.empty() || (entry[0] == name[0] && entry == name));
}
}  // namespace

int CommandTable::FindCommand(std::string_view name) const {
  for (int i = 1; i <= Count && i <= MaxCommands; ++i)
    if (SameName(Entries[static_cast<std::size_t>(i)].Name, name)) return i;
  return 0;
}

int CommandTable::FindLastCommand(std::string_view name) const {
  for (int i = Count < MaxCommands ? Count : MaxCommands; i >= 1; --i)
    if (SameName(Entries[static_cast<std::size_t>(i)].Name, name)) return i;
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
