// Configuration files (*.CFG): nine lines, each a 23-character label and a value, ended by
// carriage return and line feed. Reading goes by line position, not by label, so any single word
// may stand as a label; the value is the second word of the line.
#pragma once

#include "core/settings.h"
#include "platform/files.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zeph {

inline constexpr int ConfigLineCount = 9;
inline constexpr std::size_t WordMax = 80;

// Up to five words of a line, split at blanks; words beyond 80 characters keep their first 80.
// Field 6 is always empty: it exists because the compiler's word fields have six places.
using Words = std::array<std::string, 6>;
Words SplitWords(std::string_view line);

// The nine lines of a file; a line the file does not have reads as empty. Each line is kept
// whole (a name line is its label and a name of up to 255 characters). Lines end as in every text file the
// program reads (CR LF, CR or LF alone). Only a regular file of at most MaxConfigBytes is read;
// otherwise false. `status`, when given, tells what the read found.
struct ConfigLines {
  std::array<std::string, ConfigLineCount> Line;
};
bool ReadConfigLines(const std::string& name, ConfigLines& lines,
                     platform::ReadStatus* status = nullptr);

// What a file asks for and how it was taken.
struct ConfigApplied {
  int ComPort = 0;          // 1..4 when the COM line selected a port, else 0
  bool BaudRefused = false; // the file's rate was 0 or less, above 115200, or no number
};

// Puts the values of `lines` into `s`. The COM line's first character selects a port (the
// caller tests the port's presence); a rate the UART cannot be set to keeps the old one; other
// numbers are taken without a range check (a file may set protocol 5), and a number that does
// not convert or does not fit 16 bits gives 0. File names take the rest of the line after the
// label (its first 255 characters), so names with blanks survive a save and a load.
ConfigApplied ApplyConfigLines(const ConfigLines& lines, Settings& s);

// The file as SaveConfiguration writes it.
std::string FormatConfiguration(const Settings& s);

// Is8048 and ProcessorCode from Processor; CodeLimit := limit8048 for the 8048, else 8191.
void DeriveProcessorSettings(Settings& s, std::int16_t limit8048);

// The rates InitPort can program: 115200 / Baud must not divide by zero.
inline bool BaudUsable(std::int32_t baud) { return baud >= 1 && baud <= 115200; }

}  // namespace zeph
