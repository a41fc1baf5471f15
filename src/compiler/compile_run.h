// One compile without a screen: the reset, the byte loop over the source, the rebuild of the
// code image from the generated units, the hexadecimal listing and the error report's text.
// The compile driver (compiler.h) and zephc both run a compile through these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/command_table.h"
#include "compiler/compile_sink.h"
#include "compiler/compile_state.h"
#include "core/code_image.h"
#include "core/settings.h"

namespace zeph {

// ErrorCode when the text never reached the compiler: the editor could not write the work file,
// or the source could not be read. Nothing was translated and the image is unchanged; like a
// compiler error it keeps Run and Terminal from sending anything.
constexpr std::int16_t TextNotHandedOver = 12;

// The parts of the program a compile works on.
struct CompileContext {
  const Settings& settings;
  CommandTable& table;
  CompileState& state;
  CodeImage& image;
  std::int16_t& errorCode;
};

// Resets what every compile starts from: units 0 to StartAddress, loop depth, variables,
// location counter, line number, error, open procedure, line state, fields.
void ResetCompile(CompileContext& c);

// Feeds the source, byte by byte, through the line machine and the generator; stops after the
// first line with an error. Sources of any size are read. Call ResetCompile first.
void TranslateSource(CompileContext& c, std::string_view source, CompileSink& sink);

// Turns the units into CodeImage bytes: CodeEnd is set to the location counter - 1, bytes 0 to 2095
// cleared, then every unit from index 0 up to the location counter (never past index 8191)
// converted. A unit that is not hexadecimal sets error 7. Counters past the image's end are
// brought back to it so that no later reader indexes outside Bytes.
void RebuildImage(CompileContext& c);

// The listing of a successful compile, as lines to be joined by line ends: a blank line, the
// column header, a blank line, then rows of 16 units led by the address of their first byte.
std::vector<std::string> ListingLines(const CompileContext& c);

// The listing of a compile as the compile window shows it, one row per source line: the
// address, the units the line stored, the line itself; then the procedures the source defined
// with their addresses and the names with their values. Feed the compile through Sink().
class SourceListing {
 public:
  CompileSink& Sink() { return sink_; }
  std::vector<std::string> Lines(const CompileContext& c) const;

 private:
  struct Row {
    std::string address, units, source;
  };
  class RowSink : public CompileSink {
   public:
    std::vector<Row> rows;
    void SourceByte(unsigned char b) override { current_.source += static_cast<char>(b); }
    void SourceLine(std::string_view bytes) override {
      for (char b : bytes)
        if (static_cast<unsigned char>(b) > 20) current_.source += b;
    }
    void LineAddress(std::string_view a) override { current_.address = a; }
    void Show(std::string_view u) override {
      current_.units += u;
      current_.units += ' ';
    }
    void LineEnd(bool) override {
      rows.push_back(std::move(current_));
      current_ = Row{};
    }

   private:
    Row current_;
  };
  RowSink sink_;
};

// The message of an error number, with its trailing blank; empty for a number without one.
std::string ErrorMessage(int code);
// "Fehler N in Zeile L :message", every step of the concatenation cut to 45 characters.
std::string ErrorReportText(int code, std::uint16_t line);

// The lines under the first line of the last error's report: the source line quoted, a caret
// under the word the error is about, and the note that says the rule or the nearest names.
std::vector<std::string> ErrorDetail(const CompileContext& c, std::string_view source);
// The column (from 1) of that word in its line, where the editor puts the cursor.
int ErrorColumn(const CompileContext& c, std::string_view source);
// "1 Warnung", "3 Warnungen".
std::string WarningCountText(std::size_t n);

// The address text that the compile window shows at column 40 for a line.
std::string LineAddressText(CompileContext& c);

}  // namespace zeph
