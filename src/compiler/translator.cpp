#include "compiler/translator.h"

#include <algorithm>

#include "compiler/diagnostics.h"
#include "core/pstring.h"

namespace zeph {

namespace {

const std::string kEmpty;

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsPlaceholder(std::string_view unit) { return unit > std::string_view("FF"); }

}  // namespace

std::int16_t DecimalOf(std::string_view t, bool* ok) {
  if (ok) *ok = false;
  if (t.empty()) return 0;
  std::int64_t v = 0;
  std::size_t i = 0;
  bool neg = false;
  if (t[0] == '+' || t[0] == '-') { neg = t[0] == '-'; i = 1; }
  if (i < t.size() && t[i] == '$') {
    ++i;
    if (i == t.size()) return 0;
    for (; i < t.size(); ++i) {
      int d = HexDigit(static_cast<unsigned char>(t[i]));
      if (d < 0) return 0;
      v = v * 16 + d;
      if (v > 0xFFFFFFFFLL) return 0;
    }
    v = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  } else {
    if (i == t.size()) return 0;
    for (; i < t.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(t[i]);
      if (c < '0' || c > '9') return 0;
      v = v * 10 + (c - '0');
      if (v > 2147483648LL) return 0;
    }
    if (!neg && v > 2147483647LL) return 0;
  }
  if (neg) v = -v;
  if (ok) *ok = true;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(v) & 0xFFFF));
}

bool IsHexUnit(std::string_view unit) {
  return unit.size() == 2 && HexDigit(static_cast<unsigned char>(unit[0])) >= 0 &&
         HexDigit(static_cast<unsigned char>(unit[1])) >= 0;
}

// ---- words of a line -------------------------------------------------------------------------

void Translator::FeedByte(unsigned char b) {
  int& s = state_.LineState;
  if (s % 2 == 0 && s <= 10 && b > 32) ++s;
  if (s % 2 == 1 && b > 32) {
    std::string& f = state_.Fields[static_cast<std::size_t>((s + 1) / 2)];
    if (f.size() < MaxFieldLength) f.push_back(static_cast<char>(UpCase(b)));
  }
  if (s % 2 == 1 && s <= 9 && b == 32) ++s;
}

void Translator::FeedLine(std::string_view bytes) {
  int s = state_.LineState;
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b <= 32) {
      if (b == 32 && s % 2 == 1 && s <= 9) ++s;
      ++i;
      continue;
    }
    // A run of bytes above 32: a word begins, or goes on (the sixth takes everything up to the
    // line end), and keeps its first MaxFieldLength characters.
    std::size_t end = i + 1;
    while (end < n && static_cast<unsigned char>(bytes[end]) > 32) ++end;
    if (s % 2 == 0 && s <= 10) ++s;
    if (s % 2 == 1) {
      std::string& f = state_.Fields[static_cast<std::size_t>((s + 1) / 2)];
      std::size_t take = std::min(end - i, MaxFieldLength > f.size() ? MaxFieldLength - f.size() : 0);
      std::size_t at = f.size();
      f.append(bytes.data() + i, take);
      for (; at < f.size(); ++at) f[at] = static_cast<char>(UpCase(static_cast<unsigned char>(f[at])));
    }
    i = end;
  }
  state_.LineState = s;
}

void Translator::EndLine() {
  for (int k = 1; k <= 6; ++k)
    if (At(state_.Fields[static_cast<std::size_t>(k)], 1) == ';') state_.Fields[static_cast<std::size_t>(k)].clear();
  state_.LineState = 0;
}

void Translator::EmptyFields() {
  for (auto& f : state_.Fields) f.clear();
}

const std::string& Translator::Field(int k) const {
  if (k < 1 || k > 6) return kEmpty;
  if (k > usedFields_) usedFields_ = k;
  return state_.Fields[static_cast<std::size_t>(k)];
}

void Translator::Raise(std::int16_t code, std::string note) {
  error_ = code;
  state_.ErrorField = focus_;
  state_.ErrorNote = std::move(note);
}

void Translator::Warn(std::string text, std::uint16_t line) {
  state_.Warnings.push_back({line ? line : state_.LineNumber, std::move(text)});
}

std::int16_t Translator::ValueOfField(int k) { return ParseValue(Use(k)); }

// The words behind the command that its template never looked at are not translated; the
// user meant something by them. Fields fill without gaps, so an empty one among them was a
// ";" word: what follows it is a comment, not a forgotten word.
void Translator::CheckUnusedWords() {
  std::string extra;
  for (int k = 2; k <= 6; ++k) {
    const std::string& f = state_.Fields[static_cast<std::size_t>(k)];
    if (f.empty()) break;
    if (k > usedFields_) extra += (extra.empty() ? "" : " ") + f;
  }
  if (extra.empty()) return;
  int n = usedFields_ - 1;
  std::string takes = n == 0 ? "nimmt kein Wort" : n == 1 ? "nimmt 1 Wort" : "nimmt " + std::to_string(n) + " W\x94rter";
  Warn(state_.Fields[1] + " " + takes + ": \"" + extra + "\" wird nicht \x81" "bersetzt");
}

void Translator::WarnOpenLoops() {
  int top = state_.LoopDepth < LoopSlots ? state_.LoopDepth : LoopSlots - 1;
  std::string end = CommandWithUnits(table_, {"JS", "JE"});
  for (int d = top; d >= 1; --d)
    Warn("Schleife wird nie geschlossen" + (end.empty() ? std::string() : " (" + end + " fehlt)"),
         state_.LoopLine[static_cast<std::size_t>(d)]);
}

// ---- values ----------------------------------------------------------------------------------

std::int16_t Translator::ParseValue(std::string_view text) {
  valueText_ = std::string(text);
  int top = state_.VariableCount - 1;
  if (top > MaxVariables) top = MaxVariables;
  for (int i = top; i >= 1; --i)
    if (state_.Variables[static_cast<std::size_t>(i)].Name == text) return state_.Variables[static_cast<std::size_t>(i)].Value;

  std::size_t len = text.size();
  unsigned char x = len ? static_cast<unsigned char>(text[len - 1]) : 0;
  if (x >= '0' && x <= '9') {
    bool ok = false;
    std::int16_t v = DecimalOf(text, &ok);
    if (!ok) { Raise(ErrBadValue, ValueRuleNote(text)); return 0; }
    if (v > 255) Raise(ErrBadValue, ValueRuleNote(text));
    return v;
  }
  if (x == 'H') {
    if (len < 2 || len > 3) { Raise(ErrBadValue, ValueRuleNote(text)); return 0; }
    std::string digits(text.substr(0, len - 1));
    if (digits.size() == 1) digits.insert(0, "0");
    if (!IsHexUnit(digits)) Raise(ErrBadValue, ValueRuleNote(text));
    return HexPairToValue(digits);
  }
  if (x == 'B') {
    if (len < 2) { Raise(ErrBadValue); return 0; }
    // No limit on the number of digits: the weight grows on 32 bits and the sum keeps its low
    // 16 bits; anything above 255 is refused when the unit is formed.
    std::uint32_t result = 0, weight = 1;
    for (std::size_t i = len - 1; i-- > 0;) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '1' || c == 'I') result += weight;
      else if (c != '0' && c != 'O') Raise(ErrBadValue, ValueRuleNote(text));
      weight <<= 1;
    }
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(result & 0xFFFF));
  }
  Raise(ErrBadValue, ValueRuleNote(text));
  return 0;
}

std::string Translator::ValueToHex(long v) {
  static const char digits[] = "0123456789ABCDEF";
  if (v < 0 || v > 255) {
    Raise(ErrBadValue, RangeNote(valueText_, v));
    return "00";
  }
  return {digits[v >> 4], digits[v & 15]};
}

std::int16_t Translator::HexPairToValue(std::string_view unit) {
  int hi = unit.size() > 0 ? HexDigit(static_cast<unsigned char>(unit[0])) : -1;
  int lo = unit.size() > 1 ? HexDigit(static_cast<unsigned char>(unit[1])) : -1;
  if (hi < 0 || lo < 0) {
    Raise(ErrBadValue);
    return static_cast<std::int16_t>(16 * (hi < 0 ? 0 : hi) + (lo < 0 ? 0 : lo));
  }
  return static_cast<std::int16_t>(16 * hi + lo);
}

// ---- the line walk ---------------------------------------------------------------------------

void Translator::BeginLine() {
  focus_ = usedFields_ = 1;
  valueText_.clear();
}

// The first word names the command; its template is walked unit by unit. A line whose first
// word is empty or a comment translates to nothing. Words 1 and 2 are cleared for the next line.
void Translator::TranslateCommand(bool is8048) {
  const std::string& name = Field(1);
  if (!name.empty() && name[0] != ';') {
    int e = table_.FindCommand(name);
    if (e == 0) Raise(ErrUnknownCommand, SuggestCommands(table_, name));
    else {
      WalkTemplate(table_.Entries[static_cast<std::size_t>(e)].Template, is8048);
      if (error_ == 0) CheckUnusedWords();
    }
  }
  state_.Fields[1].clear();
  state_.Fields[2].clear();
}

void Translator::WalkTemplate(const std::string& templ, bool is8048) {
  for (long p = 1;; p += 2) {
    std::string u = Copy(templ, p, 2);
    if (u.empty()) break;
    if (IsPlaceholder(u)) u = is8048 ? Substitute48(u) : Substitute51(u);
    else CheckDataUnit(u);
    if (u != kNothing) Emit(u);
  }
}

// A data unit of a template is copied as it stands; one that is not two hexadecimal digits
// (an odd template's last character, "0G", ...) could not become a code byte, so the line that
// uses it reports error 7 instead of the image getting an undefined byte.
void Translator::CheckDataUnit(std::string_view unit) {
  if (IsHexUnit(unit)) return;
  focus_ = 1;
  Raise(ErrBadValue, "in der Tabelle steht \"" + std::string(unit) + "\": keine zwei Hexadezimalziffern");
}

void Translator::CheckLimit() {
  if (image_.CodeLength > settings_.CodeLimit || image_.CodeLength > CodeImageSize) Raise(ErrProgramTooLong);
}

// A placeholder the generator has no rule for stores nothing; the table is wrong, not the line.
void Translator::UnknownPlaceholder(std::string_view unit, bool is8048) {
  focus_ = 1;
  Raise(ErrBadValue, UnknownPlaceholderNote(unit, is8048));
}

// ---- stores ----------------------------------------------------------------------------------

void Translator::Emit(std::string_view unit) {
  std::int16_t& loc = image_.CodeLength;
  if (loc >= 0 && loc < CodeImageSize) state_.CodeText[static_cast<std::size_t>(loc)] = unit;
  if (loc < INT16_MAX) ++loc;
  sink_.Show(unit);
}

void Translator::StoreAt(long index, std::string_view unit) {
  if (index >= 0 && index < CodeImageSize) state_.CodeText[static_cast<std::size_t>(index)] = unit;
}

void Translator::StoreUnits(long index, std::initializer_list<std::string> units) {
  for (const std::string& u : units) {
    if (!u.empty()) StoreAt(index, u);
    ++index;
  }
}

// ---- the loop stack --------------------------------------------------------------------------
//
// LoopDepth counts the open loops; slot d of LoopStart and LoopExit belongs to depth d. Only
// slots 0 to 9 exist, but the depth may pass them within one line (several HS in a template, or
// JS of the 8051 generator at depth 0 leaving 255): outside them nothing is read or written.

namespace {
bool IsLoopSlot(int depth) { return depth >= 0 && depth < LoopSlots; }
}  // namespace

// One more loop level, starting at the address start; a ninth level is error 4.
void Translator::OpenLoop(std::uint16_t start) {
  int d = ++state_.LoopDepth;
  if (d > 8) Raise(ErrTooManyLoops);
  if (!IsLoopSlot(d)) return;
  auto slot = static_cast<std::size_t>(d);
  state_.LoopStart[slot] = start;
  state_.LoopLine[slot] = state_.LineNumber;
  state_.LoopExitLine[slot] = 0;
}

// The start address a jump back goes to; with no loop open, error 5.
std::uint16_t Translator::StartOfInnermostLoop() {
  if (state_.LoopDepth < 1) Raise(ErrNoLoopOpen, NoLoopNote());
  return IsLoopSlot(state_.LoopDepth) ? state_.LoopStart[state_.LoopDepth] : 0;
}

// The index of the exit unit recorded for depth, or null outside the slots.
std::int16_t* Translator::ExitOfLoop(int depth) {
  return IsLoopSlot(depth) ? &state_.LoopExit[static_cast<std::size_t>(depth)] : nullptr;
}

// JZ: location - 1, the unit just stored, is the low address byte of the exit jump to patch.
// An exit recorded outside any loop is never patched: its jump goes to 0000. A second exit of
// one loop replaces the first, whose jump then goes to 0000. The exit that the loop's own
// opening line records (jumped over at the start) is not one the user wrote.
std::string Translator::RecordExit() {
  int d = state_.LoopDepth;
  if (d == 0) {
    Warn(state_.Fields[1] + " steht au\xE1" "erhalb jeder Schleife: der Ausgang springt nach 0000");
  } else if (IsLoopSlot(d)) {
    auto slot = static_cast<std::size_t>(d);
    if (state_.LoopLine[slot] != state_.LineNumber) {
      if (state_.LoopExitLine[slot] != 0)
        Warn("zweiter Ausgang aus der Schleife von Zeile " + std::to_string(state_.LoopLine[slot]) +
             ": der erste (Zeile " + std::to_string(state_.LoopExitLine[slot]) + ") springt nach 0000");
      state_.LoopExitLine[slot] = state_.LineNumber;
    }
  }
  if (std::int16_t* exit = ExitOfLoop(d)) *exit = static_cast<std::int16_t>(Location() - 1);
  return kNothing;
}

// SO: the end of the program; a loop still open is error 9.
std::string Translator::CheckLoopsClosed() {
  if (state_.LoopDepth > 0) Raise(ErrLoopOpen, LoopOpenNote());
  return kNothing;
}

std::string Translator::LoopOpenNote() const {
  int d = state_.LoopDepth < LoopSlots ? state_.LoopDepth : LoopSlots - 1;
  std::string end = CommandWithUnits(table_, {"JS", "JE"});
  return "die Schleife aus Zeile " + std::to_string(state_.LoopLine[static_cast<std::size_t>(d)]) +
         " ist noch offen" + (end.empty() ? std::string() : ": " + end + " fehlt");
}

std::string Translator::NoLoopNote() const {
  std::string open = CommandStartingWith(table_, "HS");
  return open.empty() ? std::string() : "davor fehlt " + open;
}

// ---- the mark, hexadecimal lists, procedures -------------------------------------------------

// HH: the mark is the location; nothing stored. It is not reset when a compile starts.
std::string Translator::SetMark() {
  state_.Mark = Location();
  state_.MarkSet = true;
  return kNothing;
}

void Translator::WarnMarkNotSet() {
  if (state_.MarkSet) return;
  std::string mark = CommandWithUnits(table_, {"HH"});
  Warn("Sprung zu einer Marke, die nie gesetzt wurde" + (mark.empty() ? std::string() : " (" + mark + " fehlt davor)"));
  state_.MarkSet = true;  // once per compile is enough
}

// J3: the low byte of location + 3.
std::string Translator::SkipThree() { return ValueToHex((Location() + 3) & 0xFF); }

// HX: emits the bytes of word 2, two hexadecimal digits each, with or without commas between.
std::string Translator::HexList() {
  const std::string& f = Use(2);
  long len = static_cast<long>(f.size());
  long j = 1;
  while (j < len) {
    while (j <= len && At(f, j) == ',') ++j;
    if (j > len) break;  // commas up to the end of the field: nothing more
    std::string pair = Copy(f, j, 2);
    j += 2;
    if (pair.size() < 2 || !IsHexUnit(pair)) {
      Raise(ErrBadValue, "Bytes als je zwei Hexadezimalziffern, mit oder ohne Komma: 01,02,A5 oder 0102A5");
      if (pair.size() < 2) break;  // a lone digit behind a comma
    }
    Emit(ValueToHex(HexPairToValue(pair)));
  }
  return kNothing;
}

// Emits the opcode that loads the accumulator and the value of the field, if the field is given.
void Translator::LoadAccumulator(int field, std::string_view opcode) {
  const std::string& f = Use(field);
  if (f.empty()) return;
  Emit(opcode);
  Emit(ValueToHex(ParseValue(f)));
}

// The table has room for 500 commands in all; a procedure past that cannot be defined.
void Translator::AddProcedure(const std::string& name, const std::string& templ) {
  if (!table_.AddCommand(name, templ)) Raise(ErrProgramTooLong);
}

// The latest command named by the field, for PR and the counts that go with it; none is error 3.
int Translator::FindProcedure(int field) {
  int e = table_.FindLastCommand(Use(field));
  if (e == 0) Raise(ErrUnknownProcedure, SuggestCommands(table_, Field(field)));
  return e;
}

// HI, LO (8051): nothing.
std::string Translator::Nothing() { return kNothing; }

}  // namespace zeph
