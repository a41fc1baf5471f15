#include "compiler/compiler.h"

#include <algorithm>

#include "core/pstring.h"
#include "core/text_file.h"
#include "platform/files.h"

namespace zeph {

// The compile window: the source echo, the address at column 40, the units behind it, and the
// pacing and halting of the display after every line.
class Compiler::WindowSink : public CompileSink {
 public:
  explicit WindowSink(Compiler& c) : c_(c) {}
  void SourceByte(unsigned char b) override { c_.ui_.console.WriteChar(b); }
  void LineAddress(std::string_view text) override {
    Console& con = c_.ui_.console;
    con.GotoXY(40, con.WhereY());
    con.Write(text);
  }
  void Show(std::string_view unit) override { c_.ui_.console.Write(unit); }
  void ClearEol() override { c_.ui_.console.ClrEol(); }
  void LineEnd(bool) override {
    if (!c_.state_.QuietCompile) c_.ui_.keys.Delay(50);
    c_.PauseOnKey();
    c_.ui_.console.WriteLn();
  }

 private:
  Compiler& c_;
};

Compiler::Compiler(Ui& ui, Settings& settings, ProgramState& state, CodeImage& image, Hooks& hooks)
    : ui_(ui), settings_(settings), state_(state), image_(image), hooks_(hooks),
      compile_(std::make_unique<CompileState>()) {}

Compiler::~Compiler() = default;

void Compiler::LoadCommandTable() {
  std::string path = platform::FindDataFile(settings_.TableFile, ui_.os.dataDir);
  TableLoadResult r = table_.LoadFromFile(path);
  if (!r.Opened) {
    ui_.console.Write(r.NotRegular ? "Tabelle ist keine gew\x94hnliche Datei" : "Tabelle nicht gefunden");
    ui_.console.WriteLn();
    return;
  }
  if (r.TooLarge) {
    ui_.console.Write("Tabelle zu gro\xE1: nur 65535 Bytes gelesen");
    ui_.console.WriteLn();
  }
  // The table holds 500 commands; say so rather than lose the rest without a word.
  if (r.Truncated) {
    ui_.console.Write("Tabelle zu lang: nur 500 Befehle geladen");
    ui_.console.WriteLn();
  }
}

void Compiler::PauseOnKey() {
  if (!ui_.keys.KeyPressed()) return;
  ui_.keys.ReadKeyTranslated();
  ui_.keys.ReadKeyTranslated();
}

void Compiler::ReportError() {
  if (state_.ErrorCode <= 0) return;
  state_.ErrorText = ErrorReportText(state_.ErrorCode, compile_->LineNumber);
  ui_.console.Write(state_.ErrorText);
}

void Compiler::SayTextNotHandedOver() {
  const std::string work = WorkFileName(settings_.ProcessorCode);
  ui_.windows.OpenBox(10, 19, 71, 23);
  Console& con = ui_.console;
  con.GotoXY(1, 1);
  con.Write("* Text nicht an den Compiler \x81" "bergeben:");
  con.GotoXY(1, 2);
  con.Write("  " + work + " konnte nicht geschrieben werden.");
  con.GotoXY(1, 3);
  con.Write("  Weiter mit einer Taste");
  con.Bell();
  ui_.keys.ReadRawKey();
  ui_.windows.CloseWindow();
}

void Compiler::CompileSource() {
  Windows& win = ui_.windows;
  Console& con = ui_.console;
  CompileContext ctx{settings_, table_, *compile_, image_, state_.ErrorCode};

  // The work file is the text only when the editor could write it; an older one, or none at
  // all, would be compiled (and sent) as if it were what the user sees.
  if (!state_.TextLoadedFromFile && state_.WorkFileStale) {
    SayTextNotHandedOver();
    state_.ErrorCode = TextNotHandedOver;
    return;
  }

  table_.DropAddedCommands();
  win.StatusLine("Stop/continue <Space> ");
  win.OpenTitledBox(1, 4, 80, 24, state_.SourceFileName);
  con.ClrScr();

  std::string name = state_.TextLoadedFromFile ? state_.SourceFileName : WorkFileName(settings_.ProcessorCode);
  std::string source;
  bool translated = false;
  // A source that cannot be read compiles nothing: the previous results stand, but as the
  // results of another text they are not sent by Run or Terminal either. Only a regular file
  // is read, and only up to the size a source can have.
  platform::ReadStatus read = platform::ReadRegularFile(name, MaxSourceBytes, source);
  if (read == platform::ReadStatus::Read) {
    ResetCompile(ctx);
    WindowSink sink(*this);
    TranslateSource(ctx, source, sink);
    translated = true;
    ReportError();
  } else {
    // Also under Run, whose compile does not pause: nothing is sent, and this says why.
    con.Write(name + ": " + platform::ReadProblem(read));
    con.WriteLn();
    con.Write("Weiter mit einer Taste");
    con.Bell();
    ui_.keys.ReadRawKey();
    state_.ErrorCode = TextNotHandedOver;
  }

  // The editor opens with the cursor on the word the error is about.
  int errorColumn = translated && state_.ErrorCode > 0 ? ErrorColumn(ctx, source) : 0;
  if (!state_.QuietCompile && translated) ui_.keys.Delay(1000);
  PauseOnKey();
  con.ClrScr();

  RebuildImage(ctx);

  if (state_.ErrorCode == 0 && !state_.QuietCompile) {
    auto lines = ListingLines(ctx);
    con.Write(lines[0]);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      con.WriteLn();
      con.Write(lines[i]);
    }
    ShowWarnings();
    ui_.keys.Delay(2000);
    PauseOnKey();
  }

  win.CloseWindow();
  win.StatusLine("");
  if (state_.ErrorCode > 0 && errorColumn > 0) state_.CursorColumn = static_cast<std::int16_t>(std::min(errorColumn, 256));
  if (state_.ErrorCode > 0 && translated) Call(hooks_.EditAfterError);
  else if (state_.ErrorCode == 0) state_.SourceEdited = false;
}

// After the listing: how many warnings, then each with its line, cut to the window's width.
void Compiler::ShowWarnings() {
  const auto& warnings = compile_->Warnings;
  if (warnings.empty()) return;
  Console& con = ui_.console;
  con.WriteLn();
  con.WriteLn();
  con.Write(WarningCountText(warnings.size()));
  const std::size_t width = static_cast<std::size_t>(con.WinX2() - con.WinX1());
  for (const auto& w : warnings) {
    con.WriteLn();
    con.Write(Cutted("Zeile " + std::to_string(w.Line) + ": " + w.Text, width));
  }
}

void Compiler::CompileMenu() {
  static const auto entries = MenuEntries({"Compile  ", "Save     "});
  ui_.windows.OpenStyledWindow(24, 3, 35, 6, ui_.menuWindowStyle);
  state_.CompileSelection = 1;
  std::uint16_t sel = 0;
  do {
    sel = ui_.RunMenu(1, 1, 13, 1, 11, entries, 2, state_.CompileSelection, false, ui_.menuColours);
    if (sel == 1) CompileSource();
    else if (sel == 2) Call(hooks_.SaveCodeFile);
  } while (sel != MenuEscaped && MenuExit(sel) == 0);
  switch (MenuExit(sel)) {
    case MenuRightDown: state_.MainSelection = bar::Run; state_.AutoOpen = false; break;
    case MenuLeftUp: state_.MainSelection = bar::Edit; state_.AutoOpen = false; break;
    case 0: state_.MainSelection = bar::Compile; state_.AutoOpen = false; break;
    default: break;
  }
  ui_.windows.CloseWindow();
}

}  // namespace zeph
