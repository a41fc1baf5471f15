// What a report says beyond the error number: which word of the line is at fault, the rule a
// refused value broke, the command names a misspelled one may have meant, and the names the
// warnings point to. Texts are code page 437, like every text of the compiler.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/command_table.h"

namespace zeph {

// The note for a value the value rules refuse: the rule it broke and, where the value can be
// guessed, the form that works ("0FFH" -> FFH).
std::string ValueRuleNote(std::string_view text);
// A value that converted but does not fit a byte.
std::string RangeNote(std::string_view text, long value);
// A template unit above "FF" that the generator does not know.
std::string UnknownPlaceholderNote(std::string_view unit, bool is8048);
// "meinten Sie A, B oder C?": up to three command names of the table within two edits of
// `word`, nearest first; empty when none is that near.
std::string SuggestCommands(const CommandTable& table, std::string_view word);
// The first command whose template is exactly these units (the table's MARKE for "HH"), or "".
std::string CommandWithUnits(const CommandTable& table, std::initializer_list<std::string_view> units);

// The first command whose template begins with `unit` (the table's SCHLEIFE for "HS"), or "".
std::string CommandStartingWith(const CommandTable& table, std::string_view unit);

// Line `number` (from 1) of a source as the compiler split it, without its line end.
std::string SourceLineText(std::string_view source, unsigned number);

// Where a field's word stands in a line: its first column (from 1) and its length. A field
// without a word points at the column behind the line's last word, length 1.
struct WordSpan {
  int Column = 1;
  int Length = 1;
};
WordSpan FieldSpan(std::string_view line, int field);

// The lines under an error's first line: the source line quoted, a caret under the word the
// error is about, and the note when there is one. Control bytes of the line show as blanks, so
// that the caret stands under its word.
std::vector<std::string> ErrorDetailLines(std::string_view lineText, int field, const std::string& note);

}  // namespace zeph
