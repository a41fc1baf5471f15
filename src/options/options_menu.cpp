#include "options/options_menu.h"

#include "core/number.h"
#include "core/pstring.h"
#include "options/config_file.h"
#include "platform/files.h"
#include "ui/ui.h"
#include "ui/write_error.h"

namespace zeph {

namespace {

const std::vector<std::string> kEntries = MenuEntries(
    {"COM         ", "Baud        ", "Prozessor   ", "Startseite  ", "Startadresse",
     "Tabelle     ", "Hilfe       ", "Potokoll    ", "Delay       ", "Load Config ",
     "Save Config "});
const std::vector<std::string> kProcessors = MenuEntries({"8048  ", "8051  ", "80535 "});
const char* const kProcessorNames[] = {"8048", "8051", "80535"};

constexpr int ValueColumn = 15;
// The pull-down is 39 columns wide inside; a value filling the row to its last column would
// wrap the cursor onto the next entry, so one column stays free.
constexpr std::size_t ValueRoom = 24;

enum Entry { Com = 1, Baud, Prozessor, Startseite, Startadresse, Tabelle, Hilfe, Potokoll,
             Delay, LoadCfg, SaveCfg };

// The file name of `path`, compared with `name` without regard to case.
bool SameNameNoCase(const std::string& path, const std::string& name) {
  std::size_t slash = path.find_last_of("/\\");
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return UpperCase(base) == UpperCase(name);
}

// A long path shows its end, where the file name is.
std::string Fit(const std::string& text) {
  if (text.size() <= ValueRoom) return text;
  return "..." + text.substr(text.size() - (ValueRoom - 3));
}

}  // namespace

void Options::ShowValue(int row, const std::string& text) {
  ui_.console.GotoXY(ValueColumn, row);
  ui_.console.Write(Fit(text));
  ui_.console.ClrEol();
}

void Options::ShowAllValues() {
  ShowValue(Com, std::to_string(s_.ComPort));
  ShowValue(Baud, std::to_string(s_.Baud));
  ShowValue(Prozessor, s_.Processor);
  ShowValue(Startseite, std::to_string(s_.StartPage));
  ShowValue(Startadresse, std::to_string(s_.StartAddress));
  ShowValue(Tabelle, s_.TableFile);
  ShowValue(Hilfe, s_.HelpFile);
  ShowValue(Potokoll, std::to_string(s_.DownloadProtocol));
  ShowValue(Delay, std::to_string(s_.DownloadDelay));
}

void Options::NumberEntry(int row, int width, std::int32_t lo, std::int32_t hi,
                          std::int32_t& value) {
  std::int32_t old = value;
  ui_.console.GotoXY(ValueColumn, row);
  std::string text = std::to_string(value);
  // Esc is taken like Enter: the field's content counts either way.
  LineInput(ui_, text, width);
  std::int32_t v = ParseNumber(text);
  value = (v < lo || v > hi) ? old : v;
  ShowValue(row, std::to_string(value));
}

template <typename T>
void Options::NumberEntry16(int row, int width, std::int32_t lo, std::int32_t hi, T& field) {
  std::int32_t v = field;
  NumberEntry(row, width, lo, hi, v);
  field = static_cast<T>(v);
}

void Options::ChooseProcessor() {
  std::uint16_t r = ui_.RunMenu(ValueColumn, Prozessor, 6, 3, 7, kProcessors, 3,
                                ProcessorSelection, false, ui_.menuColours);
  bool chosen = MenuExit(r) == 0 && r >= 1 && r <= 3;
  if (chosen) s_.Processor = kProcessorNames[r - 1];
  ShowValue(Prozessor, s_.Processor);
  if (chosen) FollowProcessor();
}

// The 8048 has a table of its own and reaches the pages 0 to 7 only. Choosing a processor
// brings the shipped table of its family along, and a start page the 8048 cannot reach becomes
// 0; a table or page the user set here by hand stays. Each change is said in a row without a
// value of its own, beside Load Config and Save Config.
void Options::FollowProcessor() {
  const bool is8048 = s_.Processor == "8048";
  const std::string forWhom = "f\x81r " + s_.Processor + ": ";
  ShowValue(LoadCfg, "");
  ShowValue(SaveCfg, "");
  const char* own = is8048 ? "BRIX48.TAB" : "BRIX.TAB";
  const char* other = is8048 ? "BRIX.TAB" : "BRIX48.TAB";
  if (!tableByHand_ && SameNameNoCase(s_.TableFile, other)) {
    s_.TableFile = own;
    Call(hooks_.LoadCommandTable);
    ShowValue(Tabelle, s_.TableFile);
    ShowValue(LoadCfg, forWhom + own);
  }
  if (is8048 && !pageByHand_ && s_.StartPage >= 8) {
    s_.StartPage = 0;
    ShowValue(Startseite, "0");
    ShowValue(SaveCfg, forWhom + "Startseite 0");
  }
}

void Options::ChooseFile(int row, const char* mask, std::string& field, bool table) {
  std::string old = field;
  std::string name = FileBox(ui_, mask);
  const bool picked = !name.empty();
  if (name.empty()) name = old;
  if (platform::FileExists(name)) {
    if (table && picked) tableByHand_ = true;
    field = name;
    Call(table ? hooks_.LoadCommandTable : hooks_.BindHelpFile);
  } else {
    field = old;
  }
  ShowValue(row, field);
}

void Options::LoadConfig() {
  std::string oldConfig = s_.ConfigFile;
  std::string oldTable = s_.TableFile;
  std::string name = FileBox(ui_, "*.CFG");
  s_.ConfigFile = name.empty() ? oldConfig : name;
  if (!platform::FileExists(s_.ConfigFile)) return;
  // The loader's messages (absent port, refused rate, missing table) get a box of their own,
  // so that they neither cover the entries nor scroll the pull-down.
  ui_.windows.OpenBox(13, 15, 60, 20);
  LoadConfiguration(s_.ConfigFile);
  if (!s_.TableFile.empty() && s_.TableFile != oldTable) Call(hooks_.LoadCommandTable);
  if (!s_.HelpFile.empty()) Call(hooks_.BindHelpFile);
  Call(hooks_.InitPort);
  bool said = false;
  Console& con = ui_.console;
  for (int y = con.WinY1(); y <= con.WinY2() && !said; ++y)
    for (int x = con.WinX1(); x <= con.WinX2(); ++x)
      if (con.CellAt(x, y).Char != ' ') { said = true; break; }
  if (said) ui_.keys.Delay(2000);
  ui_.windows.CloseWindow();
  ShowAllValues();
}

void Options::LoadConfiguration(const std::string& name) {
  Console& con = ui_.console;
  ConfigLines lines;
  platform::ReadStatus read = platform::ReadStatus::Read;
  if (!ReadConfigLines(name, lines, &read)) {
    // A file that is there but no configuration to read (a FIFO, a device, a huge file) says
    // why; one that cannot be opened gets the message it always had.
    bool said = read == platform::ReadStatus::NotRegular || read == platform::ReadStatus::TooLarge;
    con.Write(said ? platform::ReadProblem(read) : std::string("Tabelle nicht gefunden"));
    Call(hooks_.LoadCommandTable);
  } else {
    ConfigApplied a = ApplyConfigLines(lines, s_);
    if (a.ComPort != 0 && !PortPresent())
      con.Write("Schnittstelle COM" + std::to_string(a.ComPort) + " nicht vorhanden.");
    // 115200 / Baud programs the UART: a rate of 0 would divide by zero, so the old one stays.
    if (a.BaudRefused) {
      if (con.WhereX() != 1) con.WriteLn();
      con.Write("Baudrate ung\x81ltig, " + std::to_string(s_.Baud) + " bleibt.");
    }
  }
  DeriveProcessorSettings(s_, 2047);
  Call(hooks_.InitPort);
  con.WriteLn();
}

bool Options::WriteConfiguration(const std::string& name, std::string& error) const {
  return platform::WriteFileReplacing(name, FormatConfiguration(s_), error);
}

void Options::SaveConfiguration() {
  Console& con = ui_.console;
  ui_.windows.OpenBox(13, 15, 55, 18);
  std::string name = "ZEPH.CFG";
  con.GotoXY(1, 1);
  con.Write("Dateiname: ");
  LineInput(ui_, name, 29, NameRoom);
  if (ui_.keys.LastKey != key::Esc) {
    if (name.find('.') == std::string::npos) name += ".CFG";
    con.GotoXY(12, 1);
    con.Write(FittedName(name, 29));
    con.ClrEol();
    std::string error;
    if (!WriteConfiguration(name, error)) ShowWriteError(ui_, name, error);
  }
  ui_.keys.Delay(1000);
  ui_.windows.CloseWindow();
}

void Options::OptionsMenu() {
  ui_.windows.OpenStyledWindow(40, 3, 80, 15, ui_.menuWindowStyle);
  ShowAllValues();
  std::uint16_t sel;
  for (;;) {
    sel = ui_.RunMenu(1, 1, 13, 1, 14, kEntries, 11, state_.OptionsSelection, false,
                      ui_.menuColours);
    if (sel == MenuEscaped || MenuExit(sel) != 0) break;
    switch (MenuEntry(sel)) {
      case Com:
        NumberEntry16(Com, 2, 1, 4, s_.ComPort);
        s_.PortBase = PortBaseOf(s_.ComPort);
        Call(hooks_.InitPort);
        break;
      case Baud:
        NumberEntry(Baud, 7, 1, 115200, s_.Baud);
        Call(hooks_.InitPort);
        break;
      case Prozessor: ChooseProcessor(); break;
      case Startseite:
        NumberEntry16(Startseite, 4, 0, 255, s_.StartPage);
        pageByHand_ = true;
        break;
      case Startadresse: NumberEntry16(Startadresse, 5, 3, 16383, s_.StartAddress); break;
      case Tabelle: ChooseFile(Tabelle, "*.TAB", s_.TableFile, true); break;
      case Hilfe: ChooseFile(Hilfe, "*.HLP", s_.HelpFile, false); break;
      case Potokoll: NumberEntry16(Potokoll, 2, 1, 4, s_.DownloadProtocol); break;
      case Delay: NumberEntry16(Delay, 4, 0, 1000, s_.DownloadDelay); break;
      case LoadCfg: LoadConfig(); break;
      case SaveCfg: SaveConfiguration(); break;
      default: break;
    }
  }
  std::uint16_t high = MenuExit(sel);
  if (high == MenuRightDown || high == MenuLeftUp || sel == MenuEscaped) {
    state_.MainSelection = high == MenuRightDown ? bar::File : high == MenuLeftUp ? bar::Hexedit : bar::Options;
    state_.AutoOpen = false;
  }
  DeriveProcessorSettings(s_, 2048);
  Call(hooks_.InitPort);
  ui_.windows.CloseWindow();
}

}  // namespace zeph
