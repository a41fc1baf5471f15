#include "shell/program.h"

#include "core/pstring.h"
#include "platform/cp437.h"
#include "platform/files.h"
#include "shell/banner.h"
#include "shell/subsystems.h"

namespace zeph {

Program::Program(platform::Platform& os, std::vector<std::string> words)
    : ui(os), args(std::move(words)) {
  parts = std::make_unique<Subsystems>(*this);
  WireHooks();
}

Program::~Program() = default;

void Program::WireHooks() {
  hooks.BindHelpFile = [this] {
    std::string found = platform::FindDataFile(settings.HelpFile, ui.os.dataDir);
    if (platform::FileExists(found)) ui.help.Bind(found);
    else ui.help.Bind(settings.HelpFile);  // opening it fails later like a missing file
  };
  hooks.InitPort = [this] { parts->InitPort(); };
  hooks.LoadCommandTable = [this] { parts->LoadCommandTable(); };
  hooks.CompileSource = [this] { parts->CompileSource(); };
  hooks.DownloadCode = [this] { parts->DownloadCode(); };
}

// Source names are never cut to 255 characters: a cut name is another file than the one the
// user named (or none), loaded as an empty text and saved where the user never chose.
std::string Program::CompleteName(const std::string& name) const {
  if (name.find('.') != std::string::npos) return name;
  return name + "." + settings.ProcessorCode;
}

int Program::Run() {
  StartUp();
  MainLoop();
  Shutdown();
  return 0;
}

void Program::StartUp() {
  StartFromDefaults();
  parts->ParseCommandLine();
  parts->InitPort();
  ShowDesktop();
  StartMouse();
  ShowBanner();
  BindHelpFileIfFound();
  ChooseMenuColours();
  LoadStartFiles();
  ClearForTheBar();
  ChooseFirstMenu();
  ui.windows.OpenStyledWindow(1, 1, 80, 3, ui.menuWindowStyle);
}

void Program::StartFromDefaults() {
  ui.keys.PendingKeys.clear();
  ui.MonoScreen = ui.os.display.Monochrome();
  ui.InputBeep = true;
  settings = Settings{};
  ui.console.TextAttr = 0x1F;
}

void Program::ShowDesktop() {
  ui.keys.SetCursorShape(6, 7);
  ui.keys.ShowCursor();
  if (settings.GreyDesktop) ui.console.TextAttr = 0x17;
}

void Program::StartMouse() {
  ui.keys.MouseAccumX = 0;
  ui.keys.MouseAccumY = 0;
  ui.keys.MouseStepX = 20;
  ui.keys.MouseStepY = 20;
  if (ui.keys.MousePresent()) ui.keys.InstallTickHandler();
}

void Program::BindHelpFileIfFound() {
  if (platform::FileExists(platform::FindDataFile(settings.HelpFile, ui.os.dataDir)))
    Call(hooks.BindHelpFile);
}

void Program::ChooseMenuColours() {
  ui.menuWindowStyle = WindowStyle{0x30, 0x3E, DoubleFrame, ""};
  ui.menuColours = MenuColours{0x17, 0x70, true};
  if (ui.os.display.Monochrome()) {
    ui.menuWindowStyle = WindowStyle{0x07, 0x3E, DoubleFrame, ""};
    ui.menuColours = MenuColours{0x07, 0x70, false};
  }
}

void Program::LoadStartFiles() {
  state.TextLoadedFromFile = false;
  OpenStartFile();
  parts->LoadCommandTable();
  state.ErrorCode = NoError;
  parts->ResetCompiler();
  code.Reset();
}

void Program::ClearForTheBar() {
  state.MainSelection = bar::File;
  state.FileSelection = 1;
  state.CompileSelection = 1;
  state.HexeditSelection = 1;
  state.OptionsSelection = 1;
  ui.console.ClrScr();
  ui.keys.SetCursorShape(6, 7);
}

void Program::ChooseFirstMenu() {
  state.QuitRequested = false;
  state.AutoOpen = false;
  if (state.TextLoadedFromFile) {
    state.AutoOpen = true;
    state.MainSelection = bar::Edit;
  }
  state.SourceEdited = false;
  state.ErrorCode = NoError;
}

void Program::ShowBanner() {
  std::uint8_t attr = ui.console.TextAttr;
  ui.keys.HideCursor();
  DrawBanner(ui.console);
  // A key ends the banner at once and is the first key the menu bar gets.
  ui.keys.DelayUntilKey(2000);
  ui.console.TextAttr = attr;
  ui.keys.ShowCursor();
}

// The words the command line reads as settings: a port 1 to 4, "s" for the black desktop,
// P0 to P7 for the start page.
static bool IsOptionWord(const std::string& w) {
  if (w.size() == 1) return (w[0] >= '1' && w[0] <= '4') || w[0] == 's' || w[0] == 'S';
  return w.size() == 2 && (w[0] == 'P' || w[0] == 'p') && w[1] >= '0' && w[1] <= '7';
}

void Program::OpenStartFile() {
  state.SourceFileName = NewFileName(settings.ProcessorCode);
  // The last word is the start file; a single word only when it is no setting.
  if (args.size() >= 2 || (args.size() == 1 && !IsOptionWord(args[0])))
    state.SourceFileName = args.back();
  state.SourceFileName = CompleteName(state.SourceFileName);
  parts->FreeText();
  // A start file that exists but cannot be read (a FIFO, a device, too large) has been
  // reported; the text is then a new one, not that file's.
  state.TextLoadedFromFile = LoadExisting();
  parts->MarkTextSaved();
  state.CursorColumn = state.CursorRow = state.CursorLine = 1;
}

bool Program::LoadExisting() {
  bool exists = platform::FileExists(state.SourceFileName);
  bool loaded = exists && parts->LoadText(state.SourceFileName);
  nameNotLoaded_ = exists && !loaded;
  return loaded;
}

static const std::vector<std::string>& BarEntries() {
  static const std::vector<std::string> e =
      MenuEntries({"File", "Edit", "Compile", "Run", "Terminal", "Hexedit", "Options"});
  return e;
}

void Program::MainLoop() {
  while (!state.QuitRequested) {
    ui.RunMenu(1, 1, 11, 7, 11, BarEntries(), 7, state.MainSelection, state.AutoOpen,
               ui.menuColours);
    state.AutoOpen = false;
    if (MenuExit(state.MainSelection) == MenuRightDown) state.MainSelection &= MenuEntryMask;
    switch (state.MainSelection) {
      case bar::File: FileMenu(); break;
      case bar::Edit:
        parts->EditWorkFile();
        state.SourceEdited = true;
        break;
      case bar::Compile:
        state.QuietCompile = false;
        parts->CompileMenu();
        state.CodeDownloaded = false;
        break;
      case bar::Run: CompileAndDownload(); break;
      case bar::Terminal: DownloadAndOpenTerminal(); break;
      case bar::Hexedit:
        state.SourceEdited = false;
        parts->HexeditMenu();
        break;
      case bar::Options: parts->OptionsMenu(); break;
      default: break;
    }
    ui.keys.SetCursorShape(6, 7);
  }
}

void Program::CompileAndDownload() {
  state.QuietCompile = true;
  // ErrNoAnswer is left only by a download that the line broke off: Run tries it again.
  if (state.ErrorCode == ErrNoAnswer) state.ErrorCode = NoError;
  if (state.SourceEdited) parts->CompileSource();
  if (state.ErrorCode == NoError) {
    parts->DownloadCode();
    state.CodeDownloaded = state.ErrorCode == NoError;
  }
}

void Program::DownloadAndOpenTerminal() {
  state.QuietCompile = true;
  if (state.ErrorCode == ErrNoAnswer) state.ErrorCode = NoError;
  if (!state.CodeDownloaded && !state.SourceEdited) parts->DownloadCode();
  if (state.SourceEdited) {
    parts->CompileSource();
    if (state.ErrorCode == NoError) {
      parts->DownloadCode();
      state.CodeDownloaded = state.ErrorCode == NoError;
    }
  }
  if (state.ErrorCode == NoError) parts->RunTerminal();
}

void Program::Shutdown() {
  ui.windows.CloseWindow();
  ui.keys.ShowCursor();
  ui.keys.RemoveTickHandler();
  ui.console.TextAttr = 0x07;
  ui.console.ClrScr();
  ui.windows.CloseAll();
  ui.keys.Present();
}

// ---- File menu ----

static const std::vector<std::string>& FileEntries() {
  static const std::vector<std::string> e =
      MenuEntries({"Load     ", "New      ", "Save     ", "Help     ", "Quit     "});
  return e;
}

// The File pull-down's entries as FileSelection numbers them.
namespace file_entry {
constexpr std::uint16_t Load = 1, New = 2, Save = 3, Help = 4, Quit = 5;
}  // namespace file_entry

// Load and New leave the File menu as Right would from its first entry: on to the editor, which
// opens at once.
static constexpr std::uint16_t OpenEditor = MenuRightDown | file_entry::Load;

void Program::FileMenu() {
  ui.windows.OpenStyledWindow(1, 3, 13, 9, ui.menuWindowStyle);
  for (;;) {
    ui.RunMenu(1, 1, 13, 1, 11, FileEntries(), 5, state.FileSelection, false, ui.menuColours);
    switch (state.FileSelection) {
      case file_entry::Load:
        if (!KeepChangedText()) break;
        LoadSource();
        state.FileSelection = OpenEditor;
        break;
      case file_entry::New:
        if (!KeepChangedText()) break;
        parts->FreeText();
        NewSource();
        state.FileSelection = OpenEditor;
        break;
      case file_entry::Save: SaveSource(); break;
      case file_entry::Help: ui.help.ShowHelp("#Anfang"); break;
      case file_entry::Quit: ConfirmQuit(); break;
      default: break;
    }
    if (state.FileSelection == MenuEscaped || state.QuitRequested ||
        MenuExit(state.FileSelection) != 0)
      break;
  }
  if (MenuExit(state.FileSelection) == MenuRightDown) {
    state.MainSelection = bar::Edit;
    state.AutoOpen = state.FileSelection == OpenEditor;
  } else if (state.FileSelection == MenuEscaped) {
    state.MainSelection = bar::File;
    state.AutoOpen = false;
  }
  ui.windows.CloseWindow();
}

void Program::LoadSource() {
  std::string mask = "*." + settings.ProcessorCode;
  // A file below the current directory goes by its short name, which fits the Save field.
  state.SourceFileName = platform::RelativeToCurrent(FileBox(ui, mask));
  if (state.SourceFileName.empty()) {
    ui.windows.OpenBox(13, 15, 55, 18);
    ui.console.GotoXY(1, 1);
    ui.console.Write("New filename : ");
    state.SourceFileName = NewFileName(settings.ProcessorCode);
    LineInput(ui, state.SourceFileName, 20, NameRoom);
    ui.windows.CloseWindow();
  }
  if (state.SourceFileName.empty()) state.SourceFileName = NewFileName(settings.ProcessorCode);
  state.SourceFileName = CompleteName(state.SourceFileName);
  if (LoadExisting()) {
    state.TextLoadedFromFile = true;
  } else {
    parts->FreeText();
  }
  parts->MarkTextSaved();
  state.CursorColumn = state.CursorRow = state.CursorLine = 1;
}

void Program::NewSource() {
  ui.windows.OpenBox(13, 15, 55, 18);
  ui.console.GotoXY(1, 1);
  ui.console.Write("Neuer Dateiname : ");
  state.SourceFileName = NewFileName(settings.ProcessorCode);
  LineInput(ui, state.SourceFileName, 20, NameRoom);
  ui.windows.CloseWindow();
  state.SourceFileName = CompleteName(state.SourceFileName);
  LoadExisting();
  if (state.SourceFileName == NewFileName(settings.ProcessorCode)) parts->FreeText();
  parts->MarkTextSaved();
  state.CursorColumn = state.CursorRow = state.CursorLine = 1;
}

void Program::SaveSource() {
  ui.windows.OpenBox(13, 15, 55, 18);
  std::string previous = state.SourceFileName;
  ui.console.GotoXY(1, 1);
  ui.console.Write("Dateiname: ");
  LineInput(ui, state.SourceFileName, 29, NameRoom);
  if (ui.keys.LastKey == key::Esc) {
    state.SourceFileName = previous;
    ui.windows.CloseWindow();
    return;
  }
  state.SourceFileName = CompleteName(state.SourceFileName);
  ui.console.GotoXY(12, 1);
  ui.console.Write(FittedName(state.SourceFileName, 29));
  // A read-only file is never replaced without a question, not even under the current name.
  bool readOnly = platform::FileReadOnly(state.SourceFileName);
  // An existing file that the text does not come from is asked about: another name's, or the
  // one whose read failed (its contents are not in memory). A device or FIFO is not asked
  // about: the write refuses it and says so.
  bool other = state.SourceFileName != previous || nameNotLoaded_;
  if (readOnly || (other && platform::IsRegularFile(state.SourceFileName))) {
    ui.console.GotoXY(1, 2);
    ui.console.Write(readOnly ? "Schreibgesch\x81tzt! \x9A" "berschreiben j/n ? "
                              : "Datei existiert. \x9A" "berschreiben j/n ? ");
    std::uint8_t answer = UpCase(ui.ReadAnswer());
    if (answer != 'J') {
      state.SourceFileName = previous;
      ui.windows.CloseWindow();
      return;
    }
  }
  if (parts->SaveText(state.SourceFileName,
                      readOnly ? platform::ReadOnlyFile::Replace : platform::ReadOnlyFile::Refuse)) {
    parts->MarkTextSaved();
    nameNotLoaded_ = false;
  }
  ui.windows.CloseWindow();
}

void Program::ConfirmQuit() {
  ui.windows.OpenBox(15, 20, 42, 22);
  ui.console.GotoXY(1, 1);
  ui.console.Write(" Exit to DOS  y/n ? ");
  const bool yes = UpCase(ui.ReadAnswer()) == 'Y';
  ui.windows.CloseWindow();
  if (yes && KeepChangedText()) state.QuitRequested = true;
}

bool Program::KeepChangedText() {
  if (!parts->TextChanged()) return true;
  ui.windows.OpenBox(13, 15, 55, 18);
  ui.console.GotoXY(1, 1);
  ui.console.Write("Text ge\x84ndert. Speichern j/n ?");
  std::uint8_t answer;
  // Only the three answers count: a stray key must neither throw the text away nor save it.
  do {
    answer = UpCase(ui.ReadAnswer());
  } while (answer != 'J' && answer != 'N' && answer != key::Esc);
  ui.windows.CloseWindow();
  if (answer == key::Esc) return false;
  if (answer == 'N') return true;
  SaveSource();
  return !parts->TextChanged();
}

std::string Program::SaveOnEnd() {
  std::string error;
  if (parts->SaveWorkFileOnEnd(error)) return {};
  // The terminal shows UTF-8; the reason is code page 437 like every text of the program.
  std::string said = "zeph: " + WorkFileName(settings.ProcessorCode) + " nicht geschrieben: ";
  for (unsigned char c : error) {
    char32_t u = platform::Cp437Glyph(c);
    if (u < 0x80) said += static_cast<char>(u);
    else if (u < 0x800) {
      said += static_cast<char>(0xC0 | (u >> 6));
      said += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      said += static_cast<char>(0xE0 | (u >> 12));
      said += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      said += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return said + "\n";
}

}  // namespace zeph
