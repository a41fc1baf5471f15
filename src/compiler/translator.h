// The translation core: a source line becomes code units in one pass.
//
// The translator is split by pass. translator.cpp holds the words and values: a source line
// reaches it byte by byte (FeedByte) and is split into up to six words; when the line ends,
// EndLine drops the ";" words, and TranslateLine looks the first word up in the command table
// and walks its template from the left. Data units ("00".."FF") are copied into CodeText;
// every other unit is a placeholder, and the generator of the processor replaces it:
// generator_8051.cpp (Substitute51) or generator_8048.cpp (Substitute48). Each generator finds
// a placeholder's handler in its table of rules; each handler is named after what it does and
// has the placeholder's rule in the comment above it. A handler gives the unit to store, or
// "**" when it stored its units itself, patched units already produced, or only changed the
// compile state. What both generators share - the loop stack, the exits, the mark, the stores
// and the hexadecimal lists - is in translator.cpp, written once.
//
// There is one pass; loop exits are forward references that a later line patches. Every store
// into CodeText, the loop slots, the variables and the command table is checked against its
// bounds here, whatever the table and the source hold: a unit that would land outside CodeText
// is not stored (the location counter still moves, and the line then ends in error 6).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "compiler/command_table.h"
#include "compiler/compile_sink.h"
#include "compiler/compile_state.h"
#include "core/code_image.h"
#include "core/settings.h"
#include "core/state.h"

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
  // ErrNoAnswer (core/state.h), a download the board did not answer, is not the compiler's;
  // its message shares the table.
};

class Translator {
 public:
  Translator(const Settings& settings, CommandTable& table, CompileState& state, CodeImage& image,
             std::int16_t& errorCode, CompileSink& sink)
      : settings_(settings), table_(table), state_(state), image_(image), error_(errorCode), sink_(sink) {}

  // The word splitter: one byte of a source line (states 0..11).
  void FeedByte(unsigned char b);
  // The same for the bytes of a line in a row, as FeedByte would take them one by one.
  void FeedLine(std::string_view bytes);
  // End of a line before it is translated: words that begin with ";" are emptied, state 0.
  void EndLine();
  void EmptyFields();

  void TranslateLine51();
  void TranslateLine48();
  void TranslateLine() { settings_.Is8048 ? TranslateLine48() : TranslateLine51(); }

  // The unit a placeholder stands for, or "**": its handler from the generator's table.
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
  // A placeholder's handler: gives the unit to store at the placeholder's place, or kNothing.
  using Handler = std::string (Translator::*)();
  struct Rule {
    char unit[3];
    Handler handle;
  };
  static const Rule kRules51[];
  static const Rule kRules48[];
  static inline const std::string kNothing = "**";  // the handler stored its units itself, or none

  // ---- words and values (translator.cpp)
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
  void BeginLine();
  void TranslateCommand(bool is8048);
  void WalkTemplate(const std::string& templ, bool is8048);
  void CheckDataUnit(std::string_view unit);
  void CheckLimit();
  void UnknownPlaceholder(std::string_view unit, bool is8048);

  // ---- shared by both generators (translator.cpp)
  void Emit(std::string_view unit);
  void StoreAt(long index, std::string_view unit);
  // Stores units from index on, one per index; an empty unit leaves its index as it is.
  void StoreUnits(long index, std::initializer_list<std::string> units);
  void OpenLoop(std::uint16_t start);
  std::uint16_t StartOfInnermostLoop();
  std::int16_t* ExitOfLoop(int depth);
  void LoadAccumulator(int field, std::string_view opcode);
  void AddProcedure(const std::string& name, const std::string& templ);
  int FindProcedure(int field);
  void WarnMarkNotSet();
  std::string LoopOpenNote() const;
  std::string NoLoopNote() const;
  std::string HexList();
  std::string SetMark();
  std::string SkipThree();
  std::string RecordExit();
  std::string CheckLoopsClosed();
  std::string Nothing();

  // ---- the 8051 generator (generator_8051.cpp)
  std::string FirstValue51();
  std::string SecondValue51();
  std::string DecimalUnit51();
  std::string LoadAccumulator51();
  std::string MarkAddress51();
  std::string MarkDistance51();
  std::string LongJumpOpcode51();
  std::string DefineProcedure51();
  std::string ExpandProcedure51();
  std::string CountExpansion51();
  std::string OpenLoop51();
  std::string JumpBack51();
  std::string PatchExit51();
  std::string ResetVector51();
  std::string InterruptVector51();
  std::string DefineVariable51();
  std::string SetOrigin51();

  // ---- the 8048 generator (generator_8048.cpp)
  std::string Value48();
  std::string DecimalUnit48();
  std::string LoadAccumulator48();
  std::string MarkLow48();
  std::string JumpOpcode48();
  std::string DefineProcedure48();
  std::string ExpandProcedure48();
  std::string CallTarget48();
  std::string OpenLoop48();
  std::string JumpBack48();
  std::string PatchExit48();
  std::string EndProcedure48();
  std::string ResetVector48();
  std::string InterruptVector48();
  std::string TimerVector48();
  void StoreJump48(long at);
  std::string PageUnit(std::string unit);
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
