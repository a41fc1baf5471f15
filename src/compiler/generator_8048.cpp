// The 8048 generator. The 8048 jumps and calls within 2 KB: the jump is the unit of the target's
// page (p * 32 + 04) and the target's low byte, the call p * 32 + 14 and the low byte; 23 vv
// loads the accumulator. A page is StartPage + the high byte of an index; only pages 0 to 7
// exist, and a jump or call to a higher one is error 13.
#include "compiler/diagnostics.h"
#include "compiler/translator.h"
#include "core/pstring.h"

namespace zeph {

namespace {

bool IsPlaceholder(std::string_view unit) { return unit > std::string_view("FF"); }

bool StartsLikeNumber48(const std::string& f) {
  unsigned char c = At(f, 1);
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == 'I' || c == 'O';
}

}  // namespace

const Translator::Rule Translator::kRules48[] = {
    {"XX", &Translator::Value48},           {"RR", &Translator::DecimalUnit48},
    {"PA", &Translator::LoadAccumulator48}, {"HX", &Translator::HexList},
    {"HH", &Translator::SetMark},           {"SS", &Translator::MarkLow48},
    {"J3", &Translator::SkipThree},         {"JP", &Translator::JumpOpcode48},
    {"PD", &Translator::DefineProcedure48}, {"PR", &Translator::ExpandProcedure48},
    {"NN", &Translator::CallTarget48},      {"HS", &Translator::OpenLoop48},
    {"JS", &Translator::JumpBack48},        {"JZ", &Translator::RecordExit},
    {"JE", &Translator::PatchExit48},       {"SO", &Translator::EndProcedure48},
    {"HA", &Translator::ResetVector48},     {"HI", &Translator::InterruptVector48},
    {"TI", &Translator::TimerVector48},
};

// YY, SR, NR, LO, IN, XD and XO have no rule here: they are the 8051's.
std::string Translator::Substitute48(std::string_view u) {
  if (u.size() == 2)
    for (const Rule& r : kRules48)
      if (r.unit[0] == u[0] && r.unit[1] == u[1]) return (this->*r.handle)();
  UnknownPlaceholder(u, true);
  return kNothing;
}

// No line starts in the last 16 bytes of a page, so that the in-page jumps of a template stay
// in the page they start in.
void Translator::TranslateLine48() {
  while ((image_.CodeLength & 0xFF) >= 0xF0) Emit("00");
  BeginLine();
  TranslateCommand(true);
  CheckLimit();
}

// ---- pages ----------------------------------------------------------------------------------------

int Translator::PageOf(long index) const { return settings_.StartPage + static_cast<int>(index >> 8); }

std::string Translator::JumpUnit(int page) {
  static const char* units[] = {"04", "24", "44", "64", "84", "A4", "C4", "E4"};
  return page >= 0 && page < 8 ? units[page] : "";
}

std::string Translator::CallUnit(int page) {
  static const char* units[] = {"14", "34", "54", "74", "94", "B4", "D4", "F4"};
  return page >= 0 && page < 8 ? units[page] : "";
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

// A jump from index at to the location: the page's jump unit (none for a page of 8 or more) and
// the low byte.
void Translator::StoreJump48(long at) {
  std::int16_t loc = Location();
  std::string jump = PageUnit(JumpUnit(PageOf(loc)));
  StoreUnits(at, {jump, ValueToHex(loc & 0xFF)});
}

// ---- values from the line ---------------------------------------------------------------------

// XX: the value of word 2; an empty word is error 8 and is not parsed.
std::string Translator::Value48() {
  if (Use(2).empty()) { Raise(ErrValueMissing); return "00"; }
  return ValueToHex(ParseValue(Field(2)));
}

// RR: the plain decimal of word 2 plus 32; a word that does not convert counts as 0.
std::string Translator::DecimalUnit48() {
  valueText_ = Use(2);
  return ValueToHex(DecimalOf(Field(2)) + 32);
}

// PA: loads the accumulator with the value of word 2 (23 vv), only if the word begins like a
// number (a digit, A to F, I or O); another word loads nothing and is no error.
std::string Translator::LoadAccumulator48() {
  const std::string& f = Use(2);
  if (!f.empty() && StartsLikeNumber48(f)) LoadAccumulator(2, "23");
  return kNothing;
}

// ---- positions ----------------------------------------------------------------------------------

// SS: the low byte of the mark.
std::string Translator::MarkLow48() {
  WarnMarkNotSet();
  return ValueToHex(state_.Mark & 0xFF);
}

// JP: the jump unit of the location's page; none for a page of 8 or more.
std::string Translator::JumpOpcode48() {
  std::string j = PageUnit(JumpUnit(PageOf(Location())));
  return j.empty() ? kNothing : j;
}

// ---- procedures ---------------------------------------------------------------------------------

// PD: word 2 becomes a command that calls the location, with the call unit of its page ("94"
// for a page of 8 or more). A definition inside another is error 11, a name already in the
// table error 10; the definition goes on all the same, and SO ends it.
std::string Translator::DefineProcedure48() {
  std::int16_t loc = Location();
  const std::string& name = Use(2);
  if (state_.InProcedure) Raise(ErrNestedProcedure);
  state_.InProcedure = true;
  if (table_.NameExists(name)) Raise(ErrNameExists);
  std::string call = PageUnit(CallUnit(PageOf(loc)));
  AddProcedure(name, "PA" + (call.empty() ? std::string("94") : call) + ValueToHex(loc & 0xFF));
  return kNothing;
}

// PR: copies the data units of the command named by word 2; its PA is skipped (the accumulator
// is not loaded), any other placeholder in it is error 2.
std::string Translator::ExpandProcedure48() {
  int e = FindProcedure(2);
  if (e == 0) return kNothing;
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
  return kNothing;
}

// NN: the low byte of the address behind the bytes PR copies, the in-page target of a
// conditional jump that skips them. Only data units are copied, so only they count.
std::string Translator::CallTarget48() {
  int e = FindProcedure(2);
  if (e == 0) return kNothing;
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

// ---- loops ----------------------------------------------------------------------------------------

// HS: a loop starts at the location.
std::string Translator::OpenLoop48() {
  OpenLoop(static_cast<std::uint16_t>(Location()));
  return kNothing;
}

// JS: emits a jump back to the loop's start; the level stays open for the JE behind it. The
// jump unit is not stored for a page of 8 or more, but its place is kept.
std::string Translator::JumpBack48() {
  std::int16_t loc = Location();
  std::uint16_t start = StartOfInnermostLoop();
  std::string j = PageUnit(JumpUnit(settings_.StartPage + (start >> 8)));
  if (!j.empty()) {
    StoreAt(loc, j);
    sink_.Show(j);
  }
  if (image_.CodeLength < INT16_MAX) ++image_.CodeLength;
  Emit(ValueToHex(start & 0xFF));
  return kNothing;
}

// JE: the innermost loop's exit gets a jump to the location, and the level closes (a depth of 0
// stays 0).
std::string Translator::PatchExit48() {
  std::int16_t loc = Location();
  std::string low = ValueToHex(loc & 0xFF);
  if (std::int16_t* exit = ExitOfLoop(state_.LoopDepth)) {
    long p = *exit;
    StoreAt(p, low);
    std::string j = PageUnit(JumpUnit(PageOf(loc)));
    if (!j.empty()) StoreAt(p - 1, j);
  }
  sink_.Show("  00:" + low);
  if (state_.LoopDepth > 0) --state_.LoopDepth;
  return kNothing;
}

// SO: the end of the program; a loop still open is error 9. It also ends the open procedure.
std::string Translator::EndProcedure48() {
  CheckLoopsClosed();
  state_.InProcedure = false;
  return kNothing;
}

// ---- vectors ------------------------------------------------------------------------------------

// HA: a jump from the reset address 0 to the location.
std::string Translator::ResetVector48() {
  StoreJump48(0);
  return kNothing;
}

// HI: a jump from the external interrupt's address 3 to the location.
std::string Translator::InterruptVector48() {
  StoreJump48(3);
  return kNothing;
}

// TI: a jump from the timer interrupt's address 7 to the location.
std::string Translator::TimerVector48() {
  StoreJump48(7);
  return kNothing;
}

}  // namespace zeph
