// A program's screen over the headless machine: script keys, run a dialog, read the cells.
#pragma once

#include "platform/headless/headless.h"
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zeph::testing {

// Keys as the keyboard delivers them; Ctrl with a letter and Esc as typed strings.
namespace key = platform::key;
inline std::string CtrlKey(char c) { return std::string(1, static_cast<char>(Ctrl(c))); }
inline const std::string EscKey(1, static_cast<char>(key::Esc));

class UiFixture : public ::testing::Test {
 protected:
  platform::HeadlessPlatform machine;
  Ui ui{machine.platform};

  platform::ScriptedKeys& Keys() { return machine.keys; }
  // Row 1..25 of the screen as the program last drew it (not only as last presented).
  std::string Row(int row) const { return ui.screen.RowText(row); }
  // `length` characters of a row from column `col`.
  std::string Text(int col, int row, int length) const {
    return ui.screen.RowText(row).substr(static_cast<std::size_t>(col - 1),
                                         static_cast<std::size_t>(length));
  }
  std::uint8_t Attr(int col, int row) const { return ui.screen.At(col, row).Attr; }
  std::uint8_t Char(int col, int row) const { return ui.screen.At(col, row).Char; }
};

// A fresh temporary directory that is the current directory while the test runs.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& Path() const { return path_; }
  // Writes a file (relative to the directory) with exactly these bytes.
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

}  // namespace zeph::testing
