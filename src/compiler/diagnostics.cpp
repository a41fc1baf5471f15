#include "compiler/diagnostics.h"

#include <algorithm>
#include <utility>

#include "core/text_file.h"

namespace zeph {

namespace {

constexpr const char* kIndent = "    ";

// The rules of ParseValue in one sentence: the last character chooses the form.
constexpr const char* kValueRule =
    "erlaubt sind 0 bis 255: dezimal (165), ein oder zwei Hexadezimalziffern mit H (A5H, 5H, FFH) "
    "oder Bin\x84rziffern mit B (10100101B); das letzte Zeichen bestimmt die Form";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of a run of hexadecimal digits, -1 when it is none or does not fit a byte.
long HexRun(std::string_view digits) {
  if (digits.empty()) return -1;
  long v = 0;
  for (char c : digits) {
    int d = HexDigit(c);
    if (d < 0) return -1;
    v = v * 16 + d;
    if (v > 255) return -1;
  }
  return v;
}

std::string HexForm(long v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s{digits[(v >> 4) & 15], digits[v & 15], 'H'};
  if (s[0] == '0' && HexDigit(s[1]) < 10) s.erase(0, 1);  // 5H rather than 05H
  return s;
}

std::string Quoted(std::string_view text) { return "Wert \"" + std::string(text) + "\": "; }

}  // namespace

std::string ValueRuleNote(std::string_view text) {
  std::string head = Quoted(text);
  if (text.empty()) return head + kValueRule;
  char last = text.back();
  // What the user probably meant in hexadecimal: "$FF", "0FFH", "0X1F", "FF".
  std::string_view digits = text;
  if (digits.size() > 1 && digits[0] == '$') digits.remove_prefix(1);
  else if (digits.size() > 2 && digits[0] == '0' && digits[1] == 'X') digits.remove_prefix(2);
  bool hSuffix = last == 'H' && digits.size() > 1;
  if (hSuffix) digits.remove_suffix(1);
  while (digits.size() > 2 && digits[0] == '0') digits.remove_prefix(1);
  long hex = HexRun(digits);
  if (hSuffix && hex >= 0)
    return head + "h\x94" "chstens zwei Hexadezimalziffern vor H, also " + HexForm(hex);
  if (text[0] == '$' && hex >= 0)
    return head + "mit $ nur, wenn das letzte Zeichen eine Ziffer 0 bis 9 ist; " + HexForm(hex) + " schreiben";
  if (text.size() > 2 && text[0] == '0' && text[1] == 'X' && hex >= 0)
    return head + "0x kennt der Compiler nicht; " + HexForm(hex) + " schreiben";
  if (last >= '0' && last <= '9') {
    bool digitsOnly = std::all_of(text.begin() + (text[0] == '-' || text[0] == '+'), text.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
    if (digitsOnly) return head + "gr\x94\xE1" "er als 255";
  }
  if (last == 'B') return head + "Bin\x84rziffern sind 0 und 1 (auch O und I), z. B. 10100101B";
  if (hex >= 0 && last != 'H')
    return head + "ohne H am Ende keine Hexadezimalzahl; " + HexForm(hex) + " schreiben";
  return head + kValueRule;
}

std::string RangeNote(std::string_view text, long value) {
  std::string v = std::to_string(value);
  std::string head = "Wert \"" + std::string(text.empty() ? std::string_view(v) : text) + "\"";
  if (!text.empty() && text != v) head += " = " + v;
  return head + (value > 255 ? ": gr\x94\xE1" "er als 255" : ": negativ, erlaubt sind 0 bis 255");
}

std::string UnknownPlaceholderNote(std::string_view unit, bool is8048) {
  return "in der Tabelle steht der Platzhalter " + std::string(unit) + ", den es f\x81r den " +
         (is8048 ? "8048" : "8051") + " nicht gibt";
}

namespace {

// Whether two words are at most two edits apart (insert, delete, change one character), and how
// many. Words whose lengths differ by more than two never are, and once a row's least entry is
// above two it stays so: a long mistyped word costs no more than a short one against each name.
bool WithinTwoEdits(std::string_view a, std::string_view b, int& distance) {
  constexpr int Limit = 2;
  std::size_t longer = std::max(a.size(), b.size()), shorter = std::min(a.size(), b.size());
  if (longer - shorter > Limit) return false;
  if (b.size() > a.size()) std::swap(a, b);  // the row runs along the shorter word
  constexpr std::size_t Inline = 64;
  int inline_row[Inline + 1];
  std::vector<int> heap_row;
  int* row = inline_row;
  if (b.size() > Inline) {
    heap_row.resize(b.size() + 1);
    row = heap_row.data();
  }
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    int diag = row[0];
    row[0] = static_cast<int>(i);
    int least = row[0];
    for (std::size_t j = 1; j <= b.size(); ++j) {
      int up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
      least = std::min(least, row[j]);
    }
    if (least > Limit) return false;
  }
  distance = row[b.size()];
  return distance <= Limit;
}

}  // namespace

std::string SuggestCommands(const CommandTable& table, std::string_view word) {
  if (word.empty()) return {};
  std::vector<std::pair<int, std::string>> near;  // distance, name; table order kept
  for (int i = 1; i <= table.Count && i <= MaxCommands; ++i) {
    const std::string& name = table.Entries[static_cast<std::size_t>(i)].Name;
    if (name.empty()) continue;
    // Two edits turn any two short names into each other; they must leave something in common.
    int d = 0;
    if (!WithinTwoEdits(word, name, d) || d >= static_cast<int>(std::min(word.size(), name.size()))) continue;
    if (std::none_of(near.begin(), near.end(), [&](const auto& n) { return n.second == name; }))
      near.emplace_back(d, name);
  }
  std::stable_sort(near.begin(), near.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  if (near.size() > 3) near.resize(3);
  if (near.empty()) return {};
  std::string s = "meinten Sie ";
  for (std::size_t i = 0; i < near.size(); ++i) {
    if (i > 0) s += i + 1 == near.size() ? " oder " : ", ";
    s += near[i].second;
  }
  return s + "?";
}

std::string CommandWithUnits(const CommandTable& table, std::initializer_list<std::string_view> units) {
  std::string templ;
  for (std::string_view u : units) templ += u;
  for (int i = 1; i <= table.LoadedCount && i <= MaxCommands; ++i)
    if (table.Entries[static_cast<std::size_t>(i)].Template == templ) return table.Entries[static_cast<std::size_t>(i)].Name;
  return {};
}

std::string CommandStartingWith(const CommandTable& table, std::string_view unit) {
  for (int i = 1; i <= table.LoadedCount && i <= MaxCommands; ++i)
    if (table.Entries[static_cast<std::size_t>(i)].Template.substr(0, unit.size()) == unit)
      return table.Entries[static_cast<std::size_t>(i)].Name;
  return {};
}

std::string SourceLineText(std::string_view source, unsigned number) {
  std::size_t at = 0;
  for (unsigned n = 1; n < number && at < source.size(); ++n) {
    std::size_t end = FindLineEnd(source, at);
    if (end >= source.size()) return {};
    at = end + LineEndLength(source, end);
  }
  if (at > source.size()) return {};
  // The line feed of a CR LF is skipped by the line end; a lone one ends the line itself.
  return std::string(source.substr(at, FindLineEnd(source, at) - at));
}

// The same state machine as the word splitter: a word begins at a byte above 32 in an even
// state; the sixth field takes everything to the end of the line.
WordSpan FieldSpan(std::string_view line, int field) {
  int state = 0;
  int lastContent = 0;  // column of the line's last content byte
  WordSpan span{0, 0};
  for (std::size_t i = 0; i < line.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(line[i]);
    int column = static_cast<int>(i) + 1;
    if (state % 2 == 0 && state <= 10 && b > 32) ++state;
    if (state % 2 == 1 && b > 32) {
      lastContent = column;
      if ((state + 1) / 2 == field) {
        if (span.Column == 0) span.Column = column;
        span.Length = column - span.Column + 1;
      }
    }
    if (state % 2 == 1 && state <= 9 && b == 32) ++state;
  }
  if (span.Column == 0) return {lastContent + 2, 1};
  return span;
}

std::vector<std::string> ErrorDetailLines(std::string_view lineText, int field, const std::string& note) {
  std::string shown(lineText);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  WordSpan span = FieldSpan(lineText, field < 1 ? 1 : field);
  std::string caret(static_cast<std::size_t>(span.Column - 1), ' ');
  caret += '^';
  caret.append(static_cast<std::size_t>(span.Length - 1), '~');
  std::vector<std::string> lines{kIndent + shown, kIndent + caret};
  if (!note.empty()) lines.push_back(kIndent + note);
  return lines;
}

}  // namespace zeph
