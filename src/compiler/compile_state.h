// Everything one compile works on. The compile driver resets what a compile must start from;
// the code units above the start address, the variable and loop slots and the mark keep their
// contents from one compile to the next.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/code_image.h"

namespace zeph {

inline constexpr int MaxVariables = 100;
inline constexpr int LoopSlots = 10;     // slots 0..9
inline constexpr std::size_t MaxFieldLength = 80;

struct VariableEntry {
  std::string Name;        // at most 20 characters
  std::uint8_t Value = 0;
  std::uint16_t Line = 0;  // where it was defined, for the warning about a second definition
};

// Code that translates but cannot be what was meant: an exit outside any loop, a mark never
// set, words the command does not use. The compile goes on; the warnings are shown after it.
struct CompileWarning {
  std::uint16_t Line = 0;
  std::string Text;  // code page 437, without the "Warnung: " in front
};

// One unit of the generated code: a text of at most two characters, kept in place. The 8192
// units of a compile are one block of memory, built with the state and never allocated again.
class CodeUnit {
 public:
  // A longer text keeps its first two characters: a code byte is two hexadecimal digits.
  CodeUnit& operator=(std::string_view text) {
    length_ = static_cast<std::uint8_t>(text.size() < 2 ? text.size() : 2);
    for (std::uint8_t i = 0; i < length_; ++i) text_[i] = text[i];
    return *this;
  }
  std::string_view View() const { return {text_, length_}; }
  operator std::string_view() const { return View(); }
  operator std::string() const { return std::string(View()); }
  bool operator==(std::string_view other) const { return View() == other; }
  bool operator!=(std::string_view other) const { return View() != other; }

 private:
  char text_[2] = {'0', '0'};
  std::uint8_t length_ = 2;
};

struct CompileState {
  std::array<std::string, 7> Fields;  // 1..6: the words of the current line; 0 unused
  std::int16_t FieldCursor = 1;       // 8051: last field consumed by XX, YY, RR
  // The generated code as hexadecimal text, one unit per code byte. Starts as "00" so that a
  // rebuild over units no compile has written yet gives zero bytes.
  std::array<CodeUnit, CodeImageSize> CodeText;
  std::uint16_t LineNumber = 1;
  std::array<VariableEntry, MaxVariables + 1> Variables;  // 1..100
  std::int16_t VariableCount = 1;     // next free variable entry
  std::uint8_t LoopDepth = 0;
  std::array<std::uint16_t, LoopSlots> LoopStart{};
  std::array<std::int16_t, LoopSlots> LoopExit{};
  std::int16_t Mark = 0;
  bool InProcedure = false;           // 8048: a procedure definition is open
  int LineState = 0;                  // 0..11, the word splitter's state

  // What the last error is about, so that a report can point at it: the field of the word
  // (1..6; an empty field points behind the line's last word) and a note that says the rule.
  int ErrorField = 1;
  std::string ErrorNote;
  // Per loop level: the line that opened it and the exits later lines recorded for it.
  std::array<std::uint16_t, LoopSlots> LoopLine{};
  std::array<std::uint16_t, LoopSlots> LoopExitLine{};
  bool MarkSet = false;               // HH ran in this compile
  std::vector<CompileWarning> Warnings;
};

}  // namespace zeph
