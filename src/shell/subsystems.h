// The subsystems the program object owns, kept apart from program.h so that a change in one of
// them does not rebuild everything that knows the program.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

namespace zeph {

class Program;

class Subsystems {
 public:
  explicit Subsystems(Program& program);
  ~Subsystems();

  // What the main loop and the File menu call.
  void EditWorkFile();
  void CompileMenu();
  void CompileSource();
  void DownloadCode();
  void RunTerminal();
  void HexeditMenu();
  void OptionsMenu();
  void ParseCommandLine();
  void InitPort();
  void LoadCommandTable();
  void ResetCompiler();
  // The source text.
  void FreeText();
  bool LoadText(const std::string& name);
  bool SaveText(const std::string& name,
                platform::ReadOnlyFile readOnly = platform::ReadOnlyFile::Refuse);
  // The text's lines, for tests.
  std::vector<std::string> TextLines() const;
  // The text as it was last loaded or saved, and whether it differs from that now.
  void MarkTextSaved();
  bool TextChanged() const;
  // The end from outside: the editor's text to the work file, silently (Editor::SaveWorkFileOnEnd).
  bool SaveWorkFileOnEnd(std::string& error);

 private:
  struct Parts;
  Program& p_;
  std::unique_ptr<Parts> parts_;
  // MarkTextSaved's fingerprint of the lines: a large text is not held twice.
  std::array<std::uint64_t, 4> savedText_{};
};

}  // namespace zeph
