/*
 * Carries a compile from source text to code bytes and to the texts that report on it, all through
 * the references in CompileContext. ResetCompile comes first, then TranslateSource turns lines
 * into two-character units in CodeText, with CodeLength as the location counter, and RebuildImage
 * converts those units into image bytes. A failure travels between the steps in errorCode, while
 * LineNumber stays on the failing line for the error texts. The listings read the units, table
 * entries and variables that the compile left, so they belong before the next reset.
 */
#include "compiler/compile_run.h"

#include <algorithm>

#include "compiler/diagnostics.h"
#include "compiler/translator.h"
#include "core/pstring.h"
#include "core/text_file.h"

namespace zeph {

namespace {
constexpr int ClearedBytes = 2096;  // bytes 0..2095 are cleared before every rebuild
constexpr std::size_t MaxErrorText = 45;

}  // namespace

void ResetCompile(CompileContext& c) {
  int top = std::min<int>(c.settings.StartAddress, CodeImageSize - 1);
  for (int i = 0; i <= top; ++i) c.state.CodeText[static_cast<std::size_t>(i)] = "00";
  c.state.LoopDepth = 0;
  // This is the next free entry, so 1 empties the table although the old entries stay in their
  // slots.
  c.state.VariableCount = 1;
  c.image.CodeLength = c.settings.StartAddress;
  c.state.LineNumber = 1;
  c.errorCode = 0;
  c.state.InProcedure = false;
  c.state.LineState = 0;
  for (auto& f : c.state.Fields) f.clear();
  c.state.ErrorField = 1;
  c.state.ErrorNote.clear();
  c.state.MarkSet = false;
  c.state.Warnings.clear();
}

std::string LineAddressText(CompileContext& c) {
  static const char digits[] = "0123456789ABCDEF";
  std::int16_t loc = c.image.CodeLength;
  int page = c.settings.StartPage + ((loc >> 8) & 0xFF);
  // The test also guards the lookup below: a page above 255 would index past the 16 digits.
  if (page < 0 || page > 255) {
    // A page no address has: the conversion reports it as it reports any value out of range.
    QuietSink none;
    Translator t(c.settings, c.table, c.state, c.image, c.errorCode, none);
    return "  " + t.ValueToHex(page) + t.ValueToHex(loc & 0xFF) + "   ";
  }
  const char text[] = {' ', ' ', digits[page >> 4], digits[page & 15], digits[(loc >> 4) & 15], digits[loc & 15],
                       ' ', ' ', ' '};
  // The array has no terminating zero, so the length must be passed.
  return std::string(text, sizeof text);
}

void TranslateSource(CompileContext& c, std::string_view source, CompileSink& sink) {
  Translator t(c.settings, c.table, c.state, c.image, c.errorCode, sink);
  const std::size_t n = source.size();
  for (std::size_t from = 0; from < n;) {
    // The line runs up to the byte that ends it, or up to the source's last byte.
    std::size_t last = from;
    while (last + 1 < n && (static_cast<unsigned char>(source[last]) > '\r' || !EndsLine(source, last))) ++last;
    // The view includes the byte that ends the line: in "AB", CR, "CD" the first line is 3 bytes
    // long and the next starts at index 3.
    std::string_view line = source.substr(from, last + 1 - from);
    from = last + 1;
    sink.SourceLine(line);
    t.FeedLine(line);
    t.EndLine();
    // Taken before TranslateLine, while CodeLength still marks where this line's code begins. An
    // error set while formatting the address also keeps the line from being translated.
    sink.LineAddress(LineAddressText(c));
    if (c.errorCode == 0) t.TranslateLine();
    // Counting only after success leaves LineNumber on the line with the error, where ErrorDetail
    // and ErrorColumn look it up.
    if (c.errorCode == 0) ++c.state.LineNumber;
    bool stop = c.errorCode > 0;
    sink.LineEnd(stop || from == n);
    t.EmptyFields();
    if (stop) break;
  }
  if (c.errorCode == 0) t.WarnOpenLoops();
}

void RebuildImage(CompileContext& c) {
  QuietSink none;
  Translator t(c.settings, c.table, c.state, c.image, c.errorCode, none);
  c.image.CodeEnd = static_cast<std::int16_t>(c.image.CodeLength - 1);
  // Clearing must come before the conversion, or it would wipe the new bytes. Bytes from 2096 on
  // that lie behind the code keep their old contents.
  std::fill(c.image.Bytes.begin(), c.image.Bytes.begin() + ClearedBytes, 0);
  int end = std::min<int>(c.image.CodeLength, CodeImageSize);
  for (int i = 0; i < end; ++i)
    c.image.Bytes[static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(t.HexPairToValue(c.state.CodeText[static_cast<std::size_t>(i)].View()));
  // CodeEnd was derived from the unclamped counter, so both are corrected together: a counter of
  // 8200 gave 8199 and now becomes 8192 with CodeEnd 8191.
  if (c.image.CodeLength > CodeImageSize) {
    c.image.CodeLength = CodeImageSize;
    c.image.CodeEnd = CodeImageSize - 1;
  }
}

std::vector<std::string> ListingLines(const CompileContext& c) {
  static const char digits[] = "0123456789ABCDEF";
  auto hex = [](unsigned v) { return std::string{digits[(v >> 4) & 15], digits[v & 15]}; };
  std::vector<std::string> lines{"", "        00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ", ""};
  int end = std::min<int>(c.image.CodeLength, CodeImageSize);
  for (int i = 0; i < end; ++i) {
    if (i % 16 == 0) {
      // With StartPage 0x81, the row for i = 32 is led by 8120. Index 0 opens the first row, so
      // units never land on the header lines.
      unsigned addr = static_cast<unsigned>(c.settings.StartPage * 256 + i) & 0xFFFF;
      lines.push_back("  " + hex(addr >> 8) + hex(static_cast<unsigned>(i) & 0xFF) + "  ");
    }
    lines.back() += c.state.CodeText[static_cast<std::size_t>(i)].View();
    lines.back() += ' ';
  }
  return lines;
}

std::string ErrorMessage(int code) {
  switch (code) {
    case ErrUnknownCommand: return "Befehl unbekannt ";
    case ErrCommandMismatch: return "Befehl pa\xE1t nicht ";
    case ErrUnknownProcedure: return "Prozedur unbekannt ";
    case ErrTooManyLoops: return "zu viele Schleifen ";
    // The literal is split because f is a hexadecimal digit and would otherwise be read as part of
    // the escape.
    case ErrNoLoopOpen: return "keine Schleife ge\x94" "ffnet ";
    case ErrProgramTooLong: return "Programm zu lang ";
    case ErrBadValue: return "Unerlaubter Wert ";
    case ErrValueMissing: return "Wert fehlt ";
    case ErrLoopOpen: return "Schleife noch ge\x94" "ffnet ";
    case ErrNameExists: return "Name existiert bereits ";
    case ErrPageTooHigh48: return "Startseite f\x81r den 8048 zu hoch: 0 bis 7 ";
    case ErrNoAnswer: return "System antwortrt nicht ";
    default: return "";
  }
}

std::string ErrorReportText(int code, std::uint16_t line) {
  std::string s = "Fehler ";
  auto add = [&](const std::string& part) {
    s += part;
    // A one-digit code and a two-digit line use 22 characters, which leaves 23 for the message; a
    // longer one loses its end.
    Cut(s, MaxErrorText);
  };
  add(std::to_string(code));
  add(" in Zeile ");
  add(std::to_string(line));
  add(" :");
  add(ErrorMessage(code));
  return s;
}

}  // namespace zeph

namespace zeph {

std::vector<std::string> ErrorDetail(const CompileContext& c, std::string_view source) {
  return ErrorDetailLines(SourceLineText(source, c.state.LineNumber), c.state.ErrorField, c.state.ErrorNote);
}

int ErrorColumn(const CompileContext& c, std::string_view source) {
  return FieldSpan(SourceLineText(source, c.state.LineNumber), c.state.ErrorField).Column;
}

std::string WarningCountText(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " Warnung" : " Warnungen");
}

}  // namespace zeph

namespace zeph {

// The sink only adds rows, so each compile needs its own SourceListing.
std::vector<std::string> SourceListing::Lines(const CompileContext& c) const {
  constexpr std::size_t SourceColumn = 32;  // the units of most lines fit before it
  std::vector<std::string> lines;
  for (const Row& r : sink_.rows) {
    std::string address = r.address;
    while (!address.empty() && address.front() == ' ') address.erase(0, 1);
    while (!address.empty() && address.back() == ' ') address.pop_back();
    // After a four-digit address, eight two-digit units end at 30 characters and are padded to 32;
    // a ninth makes 33 and pushes the source to the right.
    std::string line = address + "  " + r.units;
    // Every unit is followed by a blank, so a long row keeps one before the source.
    if (line.size() < SourceColumn) line.append(SourceColumn - line.size(), ' ');
    line += r.source;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  // A procedure's template ends in its address: hh ll after 12 (8051), the call unit of the
  // page and ll (8048).
  bool heading = false;
  // Entries behind LoadedCount are the ones added since the table was loaded, and they last until
  // DropAddedCommands.
  for (int i = c.table.LoadedCount + 1; i <= c.table.Count && i <= MaxCommands; ++i) {
    const CommandEntry& e = c.table.Entries[static_cast<std::size_t>(i)];
    std::string t = e.Template;
    std::string address;
    if (t.size() == 8 && t.compare(0, 4, "PA12") == 0) address = t.substr(4, 4);
    else if (t.size() == 6 && t.compare(0, 2, "PA") == 0 && IsHexUnit(t.substr(2, 2))) {
      // The top three bits of the call unit are the page: PA5434 has 0x54, which gives page 2 and
      // the address 0234. IsHexUnit has to pass first, since std::stoi throws on text without a
      // digit.
      int page = (std::stoi(t.substr(2, 2), nullptr, 16) >> 5) & 7;
      address = std::string("0") + static_cast<char>('0' + page) + t.substr(4, 2);
    }
    if (!heading) {
      lines.push_back("");
      lines.push_back("Prozeduren:");
      heading = true;
    }
    lines.push_back("  " + e.Name + std::string(e.Name.size() < 21 ? 21 - e.Name.size() : 1, ' ') + address);
  }
  heading = false;
  // Unlike the table's Count, VariableCount is one past the last used entry, hence the strict
  // comparison.
  for (int i = 1; i < c.state.VariableCount && i <= MaxVariables; ++i) {
    const VariableEntry& v = c.state.Variables[static_cast<std::size_t>(i)];
    if (!heading) {
      lines.push_back("");
      lines.push_back("Namen:");
      heading = true;
    }
    static const char digits[] = "0123456789ABCDEF";
    lines.push_back("  " + v.Name + std::string(v.Name.size() < 21 ? 21 - v.Name.size() : 1, ' ') +
                    digits[v.Value >> 4] + digits[v.Value & 15]);
  }
  return lines;
}

}  // namespace zeph
