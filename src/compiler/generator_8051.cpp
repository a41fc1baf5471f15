// The 8051 generator: the placeholders of the processors 8051 and 80535. 02 hh ll is the long
// jump and 12 hh ll the long call to the address hhll; 74 vv loads the accumulator with vv. An
// address is StartPage * 256 + the index of its unit in CodeText.
#include "compiler/diagnostics.h"
#include "compiler/translator.h"
#include "core/pstring.h"

namespace zeph {

namespace {
bool IsPlaceholder(std::string_view unit) { return unit > std::string_view("FF"); }
}  // namespace

const Translator::Rule Translator::kRules51[] = {
    {"XX", &Translator::FirstValue51},      {"YY", &Translator::SecondValue51},
    {"RR", &Translator::DecimalUnit51},     {"PA", &Translator::LoadAccumulator51},
    {"HX", &Translator::HexList},           {"HH", &Translator::SetMark},
    {"SS", &Translator::MarkAddress51},     {"SR", &Translator::MarkDistance51},
    {"J3", &Translator::SkipThree},         {"JP", &Translator::LongJumpOpcode51},
    {"PD", &Translator::DefineProcedure51}, {"PR", &Translator::ExpandProcedure51},
    {"NR", &Translator::CountExpansion51},  {"HS", &Translator::OpenLoop51},
    {"JS", &Translator::JumpBack51},        {"JZ", &Translator::RecordExit},
    {"JE", &Translator::PatchExit51},       {"SO", &Translator::CheckLoopsClosed},
    {"HA", &Translator::ResetVector51},     {"HI", &Translator::Nothing},
    {"LO", &Translator::Nothing},           {"IN", &Translator::InterruptVector51},
    {"XD", &Translator::DefineVariable51},  {"XO", &Translator::SetOrigin51},
};

std::string Translator::Substitute51(std::string_view u) {
  if (u.size() == 2)
    for (const Rule& r : kRules51)
      if (r.unit[0] == u[0] && r.unit[1] == u[1]) return (this->*r.handle)();
  UnknownPlaceholder(u, false);
  return kNothing;
}

// Words 3 to 6 of a line are used from FieldCursor on: every XX, YY and RR takes one more, so
// that PR expands the command named behind them.
void Translator::TranslateLine51() {
  state_.FieldCursor = 1;
  BeginLine();
  TranslateCommand(false);
  sink_.ClearEol();
  CheckLimit();
}

// ---- values from the line ---------------------------------------------------------------------

// XX: the value of word 2; an empty word is error 8 and is not parsed.
std::string Translator::FirstValue51() {
  const std::string& f = Use(2);
  ++state_.FieldCursor;
  if (f.empty()) { Raise(ErrValueMissing); return "00"; }
  return ValueToHex(ParseValue(f));
}

// YY: the value of word 3; an empty word is error 8 and is not parsed.
std::string Translator::SecondValue51() {
  const std::string& f = Use(3);
  ++state_.FieldCursor;
  if (f.empty()) { Raise(ErrValueMissing); return "00"; }
  return ValueToHex(ParseValue(f));
}

// RR: the plain decimal of word 2 plus 48; a word that does not convert counts as 0.
std::string Translator::DecimalUnit51() {
  ++state_.FieldCursor;
  valueText_ = Use(2);
  return ValueToHex(DecimalOf(Field(2)) + 48);
}

// PA: loads the accumulator with the value of word 2, if given: 74 vv.
std::string Translator::LoadAccumulator51() {
  LoadAccumulator(2, "74");
  return kNothing;
}

// ---- positions ----------------------------------------------------------------------------------

// SS: emits the high byte of the mark's address and gives its low byte.
std::string Translator::MarkAddress51() {
  WarnMarkNotSet();
  Emit(ValueToHex(((settings_.StartPage * 256 + state_.Mark) >> 8) & 0xFF));
  return ValueToHex(state_.Mark & 0xFF);
}

// SR: the distance from the byte behind this one to the mark, for a relative jump.
std::string Translator::MarkDistance51() {
  WarnMarkNotSet();
  return ValueToHex((state_.Mark - Location() - 1) & 0xFF);
}

// JP: the long jump's opcode.
std::string Translator::LongJumpOpcode51() { return "02"; }

// ---- procedures ---------------------------------------------------------------------------------

// PD: word 2 becomes a command that loads the accumulator (PA) and calls the location: 12 hh ll.
// A name already in the table is error 10, and the definition goes on all the same.
std::string Translator::DefineProcedure51() {
  std::int16_t loc = Location();
  const std::string& name = Use(2);
  if (table_.NameExists(name)) Raise(ErrNameExists);
  AddProcedure(name, "PA12" + ValueToHex(loc / 256 + settings_.StartPage) + ValueToHex(loc % 256));
  return kNothing;
}

// PR: expands the command named by word FieldCursor + 1 in place, with the words behind it for
// its XX, RR, PA (the first) and YY (the second); other placeholders in it are error 2.
std::string Translator::ExpandProcedure51() {
  int fc = state_.FieldCursor;
  int e = FindProcedure(fc + 1);
  if (e == 0) return kNothing;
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
      LoadAccumulator(fc + 2, "74");
    } else {
      Raise(ErrCommandMismatch);
    }
  }
  return kNothing;
}

// NR: the number of bytes PR emits for the same line, so that a relative jump in front of it can
// skip it: one per data, XX, YY and RR unit, two per PA with its value given.
std::string Translator::CountExpansion51() {
  int fc = state_.FieldCursor;
  int e = FindProcedure(fc + 1);
  if (e == 0) return kNothing;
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

// ---- loops ----------------------------------------------------------------------------------------

// HS: a loop starts at the location's address (16 bits).
std::string Translator::OpenLoop51() {
  OpenLoop(static_cast<std::uint16_t>(settings_.StartPage * 256 + Location()));
  return kNothing;
}

// JS: emits a long jump back to the loop's start and closes the level (from 0 the depth wraps).
std::string Translator::JumpBack51() {
  std::uint16_t start = StartOfInnermostLoop();
  Emit("02");
  Emit(ValueToHex(start >> 8));
  Emit(ValueToHex(start & 0xFF));
  --state_.LoopDepth;
  return kNothing;
}

// JE: the exit one level deeper than the depth gets the location's address, high byte first.
// Behind a JS that is the loop JS just closed.
std::string Translator::PatchExit51() {
  std::int16_t loc = Location();
  ++state_.LoopDepth;
  std::string low = ValueToHex(loc & 0xFF);
  std::string high = ValueToHex(settings_.StartPage + (loc >> 8));
  if (std::int16_t* exit = ExitOfLoop(state_.LoopDepth)) StoreUnits(*exit - 1, {high, low});
  sink_.Show("  0000:  " + high + low);
  --state_.LoopDepth;
  return kNothing;
}

// ---- vectors ------------------------------------------------------------------------------------

// HA: a long jump from the reset address 0 to the location.
std::string Translator::ResetVector51() {
  std::int16_t loc = Location();
  StoreUnits(0, {"02", ValueToHex(((settings_.StartPage * 256 + loc) >> 8) & 0xFF), ValueToHex(loc & 0xFF)});
  return kNothing;
}

// IN: a long jump from the interrupt address in word 2 to the location; an empty word is error 8,
// and an address outside 0 to 255 stores nothing.
std::string Translator::InterruptVector51() {
  const std::string& f = Field(2);
  if (f.empty()) { Raise(ErrValueMissing); return kNothing; }
  std::int16_t v = ParseValue(f);
  if (v < 0 || v > 255) { Raise(ErrBadValue, RangeNote(f, v)); return kNothing; }
  std::int16_t loc = Location();
  StoreUnits(v, {"02", ValueToHex(settings_.StartPage + (loc >> 8)), ValueToHex(loc & 0xFF)});
  return kNothing;
}

// ---- names and origin ---------------------------------------------------------------------------

// XD: word 2 (up to 20 characters) names the low byte of the value of word 3; a later
// definition of the same name wins. All 100 names taken is error 6.
std::string Translator::DefineVariable51() {
  std::int16_t v = ValueOfField(3);
  if (state_.VariableCount < 1 || state_.VariableCount > MaxVariables) {
    focus_ = 2;
    Raise(ErrProgramTooLong);
    return kNothing;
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
  return kNothing;
}

// XO: the location moves to the address with page word 2 and low byte word 3; the units it
// passes become 00. A target outside the image or at the limit is error 6, and nothing moves.
std::string Translator::SetOrigin51() {
  std::int16_t old = Location();
  long p = ValueOfField(2);
  long target = (p - settings_.StartPage) * 256L;
  long q = ValueOfField(3);
  target += q;
  if (target >= 0 && target < settings_.CodeLimit && target < CodeImageSize) {
    for (long i = old; i < target; ++i) StoreAt(i, "00");
    image_.CodeLength = static_cast<std::int16_t>(target);
  } else {
    Raise(ErrProgramTooLong);
    image_.CodeLength = old;
  }
  return kNothing;
}

}  // namespace zeph
