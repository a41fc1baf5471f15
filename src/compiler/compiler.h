// The macro compiler as the program uses it: the command table, one compile with its window,
// the German error report, the listing, and the Compile pull-down.
//
// The translation itself is the screenless core (compile_run.h); this class feeds its sink into
// the compile window, paces the lines and lets a key halt the display.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "compiler/command_table.h"
#include "compiler/compile_run.h"
#include "compiler/compile_state.h"
#include "core/code_image.h"
#include "core/hooks.h"
#include "core/settings.h"
#include "core/state.h"
#include "ui/ui.h"

namespace zeph {

class Compiler {
 public:
  Compiler(Ui& ui, Settings& settings, ProgramState& state, CodeImage& image, Hooks& hooks);
  ~Compiler();

  // Reads Settings.TableFile (current directory, case-insensitive, then the data directory).
  // A file that cannot be read leaves the table as it was and says "Tabelle nicht gefunden".
  void LoadCommandTable();
  // One compile of the source file (or the work file), with window, report and listing.
  void CompileSource();
  // Writes ErrorText, built from ErrorCode and the line number, at the cursor.
  void ReportError();
  // A waiting key halts the display until one more key; both are dropped.
  void PauseOnKey();
  // The Compile pull-down: "Compile" and "Save".
  void CompileMenu();

  // The line of the last compile's error, for the editor.
  std::uint16_t LineNumber() const { return compile_->LineNumber; }
  // Starts the compiler state afresh (start-up: no procedure definition open).
  void ResetState() { compile_->InProcedure = false; }

  CommandTable& Table() { return table_; }
  CompileState& State() { return *compile_; }

 private:
  class WindowSink;

  // The box that says the work file could not be written, so nothing was compiled.
  void SayTextNotHandedOver();
  void ShowWarnings();

  Ui& ui_;
  Settings& settings_;
  ProgramState& state_;
  CodeImage& image_;
  Hooks& hooks_;
  CommandTable table_;
  std::unique_ptr<CompileState> compile_;  // large (8192 code units): kept on the heap
};

}  // namespace zeph
