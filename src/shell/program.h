// The program object: owns the settings, the shared state, the screen and every subsystem, and
// runs start-up, the main menu loop and shutdown. main() builds one over the real machine;
// tests build one over the headless machine.
#pragma once

#include "core/code_image.h"
#include "core/hooks.h"
#include "core/settings.h"
#include "core/state.h"
#include "ui/ui.h"

#include <memory>
#include <string>
#include <vector>

namespace zeph {

class Subsystems;

class Program {
 public:
  Program(platform::Platform& os, std::vector<std::string> args);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Start-up, the main loop until File/Quit is confirmed, and shutdown. Returns the exit code.
  int Run();

  // The pieces of Run, for tests. StartUp runs the steps below in this order; Ctrl-Break
  // needs no step, since the terminal delivers ^C as a key.
  void StartUp();
  void MainLoop();
  void Shutdown();
  void OpenStartFile();
  void ShowBanner();

  // The File pull-down and its entries.
  void FileMenu();
  void LoadSource();
  void NewSource();
  void SaveSource();
  void ConfirmQuit();

  // Before Load, New and Quit: when the text was changed since it was loaded or saved, asks
  // whether to save it first (J saves as Save does, N does not, Esc cancels). Returns whether
  // the command goes on: not after Esc, nor when the save was cancelled or failed.
  bool KeepChangedText();

  // The program is ended from outside (hang-up, terminate, the terminal gone): writes the text
  // to the work file as leaving the editor does, without a word on the screen. Returns what to
  // say on the standard error once the terminal is back (empty when all went well).
  std::string SaveOnEnd();

  // The name with "." and the processor code appended when it has no dot anywhere.
  std::string CompleteName(const std::string& name) const;

  Ui ui;
  Settings settings;
  ProgramState state;
  CodeImage code;
  Hooks hooks;
  std::vector<std::string> args;  // the command-line words, without the program name

  // Subsystems, built in the constructor.
  std::unique_ptr<Subsystems> parts;

 private:
  void WireHooks();

  // The steps of StartUp.
  // Keys, beep and screen kind as at power-on, the settings at their defaults, the start
  // attribute.
  void StartFromDefaults();
  // The underline cursor, and the desktop attribute the command line chose.
  void ShowDesktop();
  // The mouse's motion counters and steps, and the tick that turns its motion into keys.
  void StartMouse();
  // The help viewer bound to Settings.HelpFile when that is found.
  void BindHelpFileIfFound();
  // The menus' frames and colours for the colour or the monochrome display.
  void ChooseMenuColours();
  // The start file, the command table, the compiler and the code image.
  void LoadStartFiles();
  // Every menu back on its first entry, the screen cleared.
  void ClearForTheBar();
  // Where the bar starts: on Edit and opened when the start file was loaded, else on File.
  void ChooseFirstMenu();

  // The bar's Run: compiles a changed text, then sends the code to the board.
  void CompileAndDownload();
  // The bar's Terminal: sends the code unless the board has it, compiling a changed text
  // first, then opens the terminal.
  void DownloadAndOpenTerminal();

  // Loads SourceFileName when it exists (a failure is reported); true when it was loaded.
  bool LoadExisting();
  // SourceFileName names a file that exists but could not be read: the text in memory is not
  // its contents, so saving under that name asks before it replaces the file.
  bool nameNotLoaded_ = false;
};

}  // namespace zeph
