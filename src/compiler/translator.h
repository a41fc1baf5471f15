// The translation core: the word splitter, values and conversions, and the two code generators.
//
// A source line reaches the translator byte by byte (FeedByte). When the line ends, EndLine
// drops the ";" words and TranslateLine51 or TranslateLine48 looks the first word up in the
// command table and walks its template from the left: data units are copied into CodeText,
// placeholder units are replaced by Substitute51 or Substitute48. A placeholder may store units
// itself (and then gives "**"), patch units already produced, or only change the compile state.
// There is one pass; loop exits are forward references that a later line patches.
//
// Every store into CodeText, the loop slots, the variables and the command table is checked
// against its bounds here, whatever the table and the source hold: a unit that would land
// outside CodeText is not stored (the location counter still moves, and the line then ends in
// error 6).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "compiler/command_table.h"
#include "compiler/compile_sink.h"
#include "compiler/compile_state.h"
#include "core/code_image.h"
#include "core/settings.h"

namespace zeph {

// Error numbers the compiler raises; the messages are in compile_run.h.
enum CompileError : std::int16_t {
  ErrUnknownCommand = 1,
  ErrCommandMismatch = 2,
  ErrUnknownProcedure = 3,
  ErrTooManyLoops = 4,
  ErrNoLoopOpen = 5,
  ErrProgramTooLong = 6,
  ErrBadValue = 7,
  ErrValueMissing = 8,
  ErrLoopOpen = 9,
  ErrNameExists = 10,
  ErrNestedProcedure = 11,
  // 8048: a jump or call on a page the 8048 cannot reach (start page 8 or more).
  ErrPageTooHigh48 = 13,
};

class Translator {
 public:
  Translator(const Settings& settings, CommandTable& table, CompileState& state, CodeImage& image,
             std::int16_t& errorCode, CompileSink& sink)
      : settings_(settings), table_(table), state_(state), image_(image), error_(errorCode), sink_(sink) {}

  // The word splitter: one byte of a source line (states 0..11).
  void FeedByte(unsigned char b);
  // End of a line before it is translated: words that begin with ";" are emptied, state 0.
  void EndLine();
  void EmptyFields();

  void TranslateLine51();
  void TranslateLine48();
  void TranslateLine() { settings_.Is8048 ? TranslateLine48() : TranslateLine51(); }

  std::string Substitute51(std::string_view unit);
  std::string Substitute48(std::string_view unit);

  // Values and conversions (may set error 7).
  std::int16_t ParseValue(std::string_view text);
  std::string ValueToHex(long v);
  std::int16_t HexPairToValue(std::string_view unit);

  // At the end of a source: a warning for every loop level still open.
  void WarnOpenLoops();

  // The location counter.
  std::int16_t Location() const { return image_.CodeLength; }

 private:
  const std::string& Field(int k) const;
  // Field k as the word the current placeholder works on: an error raised now points at it.
  const std::string& Use(int k) {
    focus_ = k;
    return Field(k);
  }
  void Raise(std::int16_t code, std::string note = {});
  void Warn(std::string text, std::uint16_t line = 0);
  void CheckUnusedWords();
  std::int16_t ValueOfField(int k);
  std::string PageUnit(std::string unit);
  void OpenLoopLevel();
  void RecordExit();
  void WarnMarkNotSet();
  std::string LoopOpenNote() const;
  std::string NoLoopNote() const;
  void Emit(std::string_view unit);
  void StoreAt(long index, std::string_view unit);
  void CheckDataUnit(std::string_view unit);
  void WalkTemplate(const std::string& templ, bool is8048);
  void CheckLimit();

  void EmitLoadA(int field, bool is8048);
  void EmitHexList();
  void ExpandProcedure51();
  void ExpandProcedure48();
  std::string CountExpansion51();
  std::string CallTarget48();
  void DefineProcedure(bool is8048);
  void SetOrigin();
  void DefineVariable();
  void StoreVector51(std::string_view fieldText);

  int PageOf(long index) const;
  static std::string JumpUnit(int page);
  static std::string CallUnit(int page);

  const Settings& settings_;
  CommandTable& table_;
  CompileState& state_;
  CodeImage& image_;
  std::int16_t& error_;
  CompileSink& sink_;
  int focus_ = 1;              // the field an error of the current placeholder is about
  mutable int usedFields_ = 1; // the highest field the line's template looked at
  std::string valueText_;      // the last value parsed, for the note of a refused unit
};

// The plain signed conversion of a field ("decimal of field k"): sign, decimal digits or "$"
// and hexadecimal digits, low 16 bits kept; text that does not convert gives 0.
std::int16_t DecimalOf(std::string_view text, bool* ok = nullptr);

// True for a unit of exactly two characters "0".."9", "A".."F".
bool IsHexUnit(std::string_view unit);

}  // namespace zeph
