#include "compiler/translator.h"

#include "compiler/diagnostics.h"
#include "core/pstring.h"

namespace zeph {

namespace {

const std::string kEmpty;
const std::string kNothing = "**";  // a placeholder that stored its units itself, or none

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsPlaceholder(std::string_view unit) { return unit > std::string_view("FF"); }

bool StartsLikeNumber48(const std::string& f) {
  unsigned char c = At(f, 1);
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == 'I' || c == 'O';
}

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

// The 8048 reaches pages 0 to 7 only; a jump or call unit for a higher page does not exist.
std::string Translator::PageUnit(std::string unit) {
  if (unit.empty()) {
    focus_ = 1;
    Raise(ErrPageTooHigh48, "Startseite " + std::to_string(settings_.StartPage) +
                                ": der 8048 springt nur in die Seiten 0 bis 7 (Startseite 0 w\x84hlen)");
  }
  return unit;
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

// ---- storing units ---------------------------------------------------------------------------

void Translator::Emit(std::string_view unit) {
  std::int16_t& loc = image_.CodeLength;
  if (loc >= 0 && loc < CodeImageSize) state_.CodeText[static_cast<std::size_t>(loc)] = std::string(unit);
  if (loc < INT16_MAX) ++loc;
  sink_.Show(unit);
}

void Translator::StoreAt(long index, std::string_view unit) {
  if (index >= 0 && index < CodeImageSize) state_.CodeText[static_cast<std::size_t>(index)] = std::string(unit);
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

void Translator::WalkTemplate(const std::string& templ, bool is8048) {
  for (long p = 1;; p += 2) {
    std::string u = Copy(templ, p, 2);
    if (u.empty()) break;
    if (IsPlaceholder(u)) u = is8048 ? Substitute48(u) : Substitute51(u);
    else CheckDataUnit(u);
    if (u != kNothing) Emit(u);
  }
}

void Translator::TranslateLine51() {
  state_.FieldCursor = 1;
  focus_ = usedFields_ = 1;
  valueText_.clear();
  const std::string& name = Field(1);
  if (!name.empty() && name[0] != ';') {
    int e = table_.FindCommand(name);
    if (e == 0) Raise(ErrUnknownCommand, SuggestCommands(table_, name));
    else {
      WalkTemplate(table_.Entries[static_cast<std::size_t>(e)].Template, false);
      if (error_ == 0) CheckUnusedWords();
    }
  }
  state_.Fields[1].clear();
  state_.Fields[2].clear();
  sink_.ClearEol();
  CheckLimit();
}

void Translator::TranslateLine48() {
  // No line starts in the last 16 bytes of a page, so that the in-page jumps of a template
  // stay in the page they start in.
  while ((image_.CodeLength & 0xFF) >= 0xF0) Emit("00");
  focus_ = usedFields_ = 1;
  valueText_.clear();
  const std::string& name = Field(1);
  if (!name.empty() && name[0] != ';') {
    int e = table_.FindCommand(name);
    if (e == 0) Raise(ErrUnknownCommand, SuggestCommands(table_, name));
    else {
      WalkTemplate(table_.Entries[static_cast<std::size_t>(e)].Template, true);
      if (error_ == 0) CheckUnusedWords();
    }
  }
  state_.Fields[1].clear();
  state_.Fields[2].clear();
  CheckLimit();
}

// ---- pages of the 8048 -----------------------------------------------------------------------

int Translator::PageOf(long index) const { return settings_.StartPage + static_cast<int>(index >> 8); }

std::string Translator::JumpUnit(int page) {
  static const char* units[] = {"04", "24", "44", "64", "84", "A4", "C4", "E4"};
  return page >= 0 && page < 8 ? units[page] : "";
}

std::string Translator::CallUnit(int page) {
  static const char* units[] = {"14", "34", "54", "74", "94", "B4", "D4", "F4"};
  return page >= 0 && page < 8 ? units[page] : "";
}

// ---- placeholders shared by both generators --------------------------------------------------

void Translator::EmitLoadA(int field, bool is8048) {
  const std::string& f = Use(field);
  if (f.empty()) return;
  if (is8048 && !StartsLikeNumber48(f)) return;
  Emit(is8048 ? "23" : "74");
  Emit(ValueToHex(ParseValue(f)));
}

void Translator::EmitHexList() {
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
}

void Translator::DefineProcedure(bool is8048) {
  std::int16_t loc = Location();
  const std::string& name = Use(2);
  std::string templ;
  if (is8048) {
    if (state_.InProcedure) Raise(ErrNestedProcedure);
    state_.InProcedure = true;
    if (table_.NameExists(name)) Raise(ErrNameExists);
    std::string call = PageUnit(CallUnit(PageOf(loc)));
    templ = "PA" + (call.empty() ? std::string("94") : call) + ValueToHex(loc & 0xFF);
  } else {
    if (table_.NameExists(name)) Raise(ErrNameExists);
    templ = "PA12" + ValueToHex(loc / 256 + settings_.StartPage) + ValueToHex(loc % 256);
  }
  // The table has room for 500 commands in all; a procedure past that cannot be defined.
  if (!table_.AddCommand(name, templ)) Raise(ErrProgramTooLong);
}

// ---- loops and marks, for the warnings ----------------------------------------------------

void Translator::OpenLoopLevel() {
  int d = state_.LoopDepth;
  if (d < 0 || d >= LoopSlots) return;
  state_.LoopLine[static_cast<std::size_t>(d)] = state_.LineNumber;
  state_.LoopExitLine[static_cast<std::size_t>(d)] = 0;
}

// An exit recorded outside any loop is never patched: its jump goes to 0000. A second exit of
// one loop replaces the first, whose jump then goes to 0000. The exit that the loop's own
// opening line records (jumped over at the start) is not one the user wrote.
void Translator::RecordExit() {
  int d = state_.LoopDepth;
  if (d == 0) {
    Warn(state_.Fields[1] + " steht au\xE1" "erhalb jeder Schleife: der Ausgang springt nach 0000");
    return;
  }
  if (d < 0 || d >= LoopSlots) return;
  auto slot = static_cast<std::size_t>(d);
  if (state_.LoopLine[slot] == state_.LineNumber) return;
  if (state_.LoopExitLine[slot] != 0)
    Warn("zweiter Ausgang aus der Schleife von Zeile " + std::to_string(state_.LoopLine[slot]) +
         ": der erste (Zeile " + std::to_string(state_.LoopExitLine[slot]) + ") springt nach 0000");
  state_.LoopExitLine[slot] = state_.LineNumber;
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

void Translator::WarnMarkNotSet() {
  if (state_.MarkSet) return;
  std::string mark = CommandWithUnits(table_, {"HH"});
  Warn("Sprung zu einer Marke, die nie gesetzt wurde" + (mark.empty() ? std::string() : " (" + mark + " fehlt davor)"));
  state_.MarkSet = true;  // once per compile is enough
}

// ---- 8051 generator --------------------------------------------------------------------------

void Translator::ExpandProcedure51() {
  int fc = state_.FieldCursor;
  int e = table_.FindLastCommand(Use(fc + 1));
  if (e == 0) { Raise(ErrUnknownProcedure, SuggestCommands(table_, Field(fc + 1))); return; }
  const std::string templ = table_.Entries[static_cast<std::size_t>(e)].Template;
  for (long p = 1;; p += 2) {
    std::string u = Copy(templ, p, 2);
    if (u.empty()) break;
    if (!IsPlaceholder(u)) {
      CheckDataUnit(u);
      Emit(u);
    } else if (u == "XX" || u == "YY") {
      const std::string& f = Use(u == "XX" ? fc + 2 : fc + 3);
      if (f.empty()) { Raise(ErrValueMissing); Emit("00"); }
      else Emit(ValueToHex(ParseValue(f)));
    } else if (u == "RR") {
      Emit(ValueToHex(DecimalOf(Field(fc + 2)) + 48));
    } else if (u == "PA") {
      EmitLoadA(fc + 2, false);
    } else {
      Raise(ErrCommandMismatch);
    }
  }
}

// The number of bytes ExpandProcedure51 emits for the same line, so that a relative jump in
// front of it can skip it: one per data, XX, YY and RR unit, two per PA with its value given.
std::string Translator::CountExpansion51() {
  int fc = state_.FieldCursor;
  int e = table_.FindLastCommand(Use(fc + 1));
  if (e == 0) { Raise(ErrUnknownProcedure, SuggestCommands(table_, Field(fc + 1))); return kNothing; }
  const std::string& templ = table_.Entries[static_cast<std::size_t>(e)].Template;
  int n = 0;
  for (long p = 1;; p += 2) {
    std::string u = Copy(templ, p, 2);
    if (u.empty()) break;
    if (!IsPlaceholder(u) || u == "XX" || u == "YY" || u == "RR") ++n;
    else if (u == "PA") n += Field(fc + 2).empty() ? 0 : 2;
    else Raise(ErrCommandMismatch);
  }
  return ValueToHex(n % 256);
}

void Translator::SetOrigin() {
  std::int16_t old = Location();
  long p = ValueOfField(2);
  long target = (p - settings_.StartPage) * 256L;
  long q = ValueOfField(3);
  target += q;
  // The new origin must lie inside the code image and below the limit.
  if (target >= 0 && target < settings_.CodeLimit && target < CodeImageSize) {
    for (long i = old; i < target; ++i) StoreAt(i, "00");
    image_.CodeLength = static_cast<std::int16_t>(target);
  } else {
    Raise(ErrProgramTooLong);
    image_.CodeLength = old;
  }
}

void Translator::DefineVariable() {
  std::int16_t v = ValueOfField(3);
  if (state_.VariableCount < 1 || state_.VariableCount > MaxVariables) {
    focus_ = 2;
    Raise(ErrProgramTooLong);  // all 100 names are taken
    return;
  }
  std::string name = Cutted(Field(2), MaxCommandText);
  for (int i = state_.VariableCount - 1; i >= 1; --i)
    if (state_.Variables[static_cast<std::size_t>(i)].Name == name) {
      Warn(name + " ist schon in Zeile " + std::to_string(state_.Variables[static_cast<std::size_t>(i)].Line) +
           " festgelegt: ab hier gilt der neue Wert");
      break;
    }
  VariableEntry& entry = state_.Variables[static_cast<std::size_t>(state_.VariableCount)];
  entry.Name = name;
  entry.Value = static_cast<std::uint8_t>(v & 0xFF);
  entry.Line = state_.LineNumber;
  ++state_.VariableCount;
}

void Translator::StoreVector51(std::string_view fieldText) {
  if (fieldText.empty()) { Raise(ErrValueMissing); return; }
  std::int16_t v = ParseValue(fieldText);
  if (v < 0 || v > 255) { Raise(ErrBadValue, RangeNote(fieldText, v)); return; }  // no vector outside the image
  std::int16_t loc = Location();
  StoreAt(v, "02");
  StoreAt(v + 1, ValueToHex(settings_.StartPage + (loc >> 8)));
  StoreAt(v + 2, ValueToHex(loc & 0xFF));
}

std::string Translator::Substitute51(std::string_view u) {
  CompileState& s = state_;
  std::int16_t loc = Location();
  auto slot = [](int depth) { return depth >= 0 && depth < LoopSlots; };
  if (u == "XX" || u == "YY") {
    const std::string& f = Use(u == "XX" ? 2 : 3);
    ++s.FieldCursor;
    if (f.empty()) { Raise(ErrValueMissing); return "00"; }
    return ValueToHex(ParseValue(f));
  }
  if (u == "RR") {
    ++s.FieldCursor;
    valueText_ = Use(2);
    return ValueToHex(DecimalOf(Field(2)) + 48);
  }
  if (u == "PA") { EmitLoadA(2, false); return kNothing; }
  if (u == "HX") { EmitHexList(); return kNothing; }
  if (u == "HH") { s.Mark = loc; s.MarkSet = true; return kNothing; }
  if (u == "SS" || u == "SR") WarnMarkNotSet();
  if (u == "SS") {
    Emit(ValueToHex(((settings_.StartPage * 256 + s.Mark) >> 8) & 0xFF));
    return ValueToHex(s.Mark & 0xFF);
  }
  if (u == "SR") return ValueToHex((s.Mark - loc - 1) & 0xFF);
  if (u == "J3") return ValueToHex((loc + 3) & 0xFF);
  if (u == "JP") return "02";
  if (u == "PD") { DefineProcedure(false); return kNothing; }
  if (u == "PR") { ExpandProcedure51(); return kNothing; }
  if (u == "NR") return CountExpansion51();
  if (u == "HS") {
    ++s.LoopDepth;
    if (s.LoopDepth > 8) Raise(ErrTooManyLoops);
    if (slot(s.LoopDepth)) s.LoopStart[s.LoopDepth] = static_cast<std::uint16_t>(settings_.StartPage * 256 + loc);
    OpenLoopLevel();
    return kNothing;
  }
  if (u == "JS") {
    if (s.LoopDepth < 1) Raise(ErrNoLoopOpen, NoLoopNote());
    std::uint16_t start = slot(s.LoopDepth) ? s.LoopStart[s.LoopDepth] : 0;
    Emit("02");
    Emit(ValueToHex(start >> 8));
    Emit(ValueToHex(start & 0xFF));
    --s.LoopDepth;
    return kNothing;
  }
  if (u == "JZ") {
    RecordExit();
    if (slot(s.LoopDepth)) s.LoopExit[s.LoopDepth] = static_cast<std::int16_t>(loc - 1);
    return kNothing;
  }
  if (u == "JE") {
    ++s.LoopDepth;
    std::string low = ValueToHex(loc & 0xFF);
    std::string high = ValueToHex(settings_.StartPage + (loc >> 8));
    if (slot(s.LoopDepth)) {
      long p = s.LoopExit[s.LoopDepth];
      StoreAt(p, low);
      StoreAt(p - 1, high);
    }
    sink_.Show("  0000:  " + high + low);
    --s.LoopDepth;
    return kNothing;
  }
  if (u == "SO") {
    if (s.LoopDepth > 0) Raise(ErrLoopOpen, LoopOpenNote());
    return kNothing;
  }
  if (u == "HA") {
    StoreAt(0, "02");
    StoreAt(1, ValueToHex(((settings_.StartPage * 256 + loc) >> 8) & 0xFF));
    StoreAt(2, ValueToHex(loc & 0xFF));
    return kNothing;
  }
  if (u == "HI" || u == "LO") return kNothing;
  if (u == "IN") { StoreVector51(Field(2)); return kNothing; }
  if (u == "XD") { DefineVariable(); return kNothing; }
  if (u == "XO") { SetOrigin(); return kNothing; }
  focus_ = 1;
  Raise(ErrBadValue, UnknownPlaceholderNote(u, false));  // a placeholder this generator does not know
  return kNothing;
}

// ---- 8048 generator --------------------------------------------------------------------------

void Translator::ExpandProcedure48() {
  int e = table_.FindLastCommand(Use(2));
  if (e == 0) { Raise(ErrUnknownProcedure, SuggestCommands(table_, Field(2))); return; }
  const std::string templ = table_.Entries[static_cast<std::size_t>(e)].Template;
  for (long p = 1;; p += 2) {
    std::string u = Copy(templ, p, 2);
    if (u.empty()) break;
    if (!IsPlaceholder(u)) {
      CheckDataUnit(u);
      Emit(u);
    } else if (u != "PA") {
      Raise(ErrCommandMismatch);
    }
  }
}

// Low byte of the address behind the bytes ExpandProcedure48 copies: the in-page target of a
// conditional jump that skips them. Only data units are copied, so only they count.
std::string Translator::CallTarget48() {
  int e = table_.FindLastCommand(Use(2));
  if (e == 0) { Raise(ErrUnknownProcedure, SuggestCommands(table_, Field(2))); return kNothing; }
  const std::string& templ = table_.Entries[static_cast<std::size_t>(e)].Template;
  int n = 0;
  for (long p = 1;; p += 2) {
    std::string u = Copy(templ, p, 2);
    if (u.empty()) break;
    if (!IsPlaceholder(u)) ++n;
    else if (u != "PA") Raise(ErrCommandMismatch);
  }
  return ValueToHex((Location() + 1 + n) & 0xFF);
}

std::string Translator::Substitute48(std::string_view u) {
  CompileState& s = state_;
  std::int16_t loc = Location();
  auto slot = [](int depth) { return depth >= 0 && depth < LoopSlots; };
  auto storeJump = [&](long at) {
    std::string j = PageUnit(JumpUnit(PageOf(loc)));
    if (!j.empty()) StoreAt(at, j);
    StoreAt(at + 1, ValueToHex(loc & 0xFF));
  };
  if (u == "XX") {
    if (Use(2).empty()) { Raise(ErrValueMissing); return "00"; }
    return ValueToHex(ParseValue(Field(2)));
  }
  if (u == "RR") {
    valueText_ = Use(2);
    return ValueToHex(DecimalOf(Field(2)) + 32);
  }
  if (u == "PA") { EmitLoadA(2, true); return kNothing; }
  if (u == "HX") { EmitHexList(); return kNothing; }
  if (u == "HH") { s.Mark = loc; s.MarkSet = true; return kNothing; }
  if (u == "SS") {
    WarnMarkNotSet();
    return ValueToHex(s.Mark & 0xFF);
  }
  if (u == "J3") return ValueToHex((loc + 3) & 0xFF);
  if (u == "JP") {
    std::string j = PageUnit(JumpUnit(PageOf(loc)));
    return j.empty() ? kNothing : j;
  }
  if (u == "PD") { DefineProcedure(true); return kNothing; }
  if (u == "PR") { ExpandProcedure48(); return kNothing; }
  if (u == "NN") return CallTarget48();
  if (u == "HS") {
    ++s.LoopDepth;
    if (s.LoopDepth > 8) Raise(ErrTooManyLoops);
    if (slot(s.LoopDepth)) s.LoopStart[s.LoopDepth] = static_cast<std::uint16_t>(loc);
    OpenLoopLevel();
    return kNothing;
  }
  if (u == "JS") {
    if (s.LoopDepth < 1) Raise(ErrNoLoopOpen, NoLoopNote());
    std::uint16_t start = slot(s.LoopDepth) ? s.LoopStart[s.LoopDepth] : 0;
    std::string j = PageUnit(JumpUnit(settings_.StartPage + (start >> 8)));
    if (!j.empty()) {
      StoreAt(loc, j);
      sink_.Show(j);
    }
    if (image_.CodeLength < INT16_MAX) ++image_.CodeLength;
    Emit(ValueToHex(start & 0xFF));
    return kNothing;
  }
  if (u == "JZ") {
    RecordExit();
    if (slot(s.LoopDepth)) s.LoopExit[s.LoopDepth] = static_cast<std::int16_t>(loc - 1);
    return kNothing;
  }
  if (u == "JE") {
    std::string low = ValueToHex(loc & 0xFF);
    if (slot(s.LoopDepth)) {
      long p = s.LoopExit[s.LoopDepth];
      StoreAt(p, low);
      std::string j = PageUnit(JumpUnit(PageOf(loc)));
      if (!j.empty()) StoreAt(p - 1, j);
    }
    sink_.Show("  00:" + low);
    if (s.LoopDepth > 0) --s.LoopDepth;
    return kNothing;
  }
  if (u == "SO") {
    if (s.LoopDepth > 0) Raise(ErrLoopOpen, LoopOpenNote());
    s.InProcedure = false;
    return kNothing;
  }
  if (u == "HA") { storeJump(0); return kNothing; }
  if (u == "HI") { storeJump(3); return kNothing; }
  if (u == "TI") { storeJump(7); return kNothing; }
  focus_ = 1;
  Raise(ErrBadValue, UnknownPlaceholderNote(u, true));  // YY, SR, NR, LO, IN, XD, XO: not in this generator
  return kNothing;
}

}  // namespace zeph
