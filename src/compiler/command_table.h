// The command table: the vocabulary of the macro compiler. Each entry pairs a command name with
// a code template of two-character units. The loaded entries come from a *.TAB file; the
// procedures that a compile defines are appended behind them and dropped when the next compile
// starts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zeph {

inline constexpr int MaxCommands = 500;
inline constexpr std::size_t MaxCommandText = 20;

struct CommandEntry {
  std::string Name;      // upper case, at most 20 characters
  std::string Template;  // units of two characters, at most 20 characters
};

// What reading a table file found, beyond the entries themselves.
struct TableLoadResult {
  bool Opened = false;      // the file could be read at all
  bool Truncated = false;   // it held more than MaxCommands lines; the rest was not stored
  bool TooLarge = false;    // it was longer than 65535 bytes; only that much was read
  bool NotRegular = false;  // a device, FIFO or socket: never opened, the table is unchanged
};

struct CommandTable {
  std::array<CommandEntry, MaxCommands + 1> Entries;  // 1..500; entry 0 is never used
  std::int16_t Count = 0;        // entries 1..Count are in use
  std::int16_t LoadedCount = 0;  // entries 1..LoadedCount came from the table file

  // Replaces the table by the entries of a table file's bytes (only the first 65535 are read).
  TableLoadResult LoadFromBytes(std::string_view bytes);
  // Reads the file at `path`; when it cannot be read the table keeps what it had.
  TableLoadResult LoadFromFile(const std::string& path);

  int FindCommand(std::string_view name) const;      // lowest match, 0 when none
  int FindLastCommand(std::string_view name) const;  // highest match, 0 when none
  bool NameExists(std::string_view name) const;
  // Appends an entry; refuses (returns false) when all 500 entries are in use.
  bool AddCommand(std::string_view name, std::string_view templ);
  void DropAddedCommands() { Count = LoadedCount; }
};

}  // namespace zeph
