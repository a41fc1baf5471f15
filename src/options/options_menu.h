// The Options pull-down: the current settings beside their entries, each changed on its own,
// and configuration files loaded and saved. The port, the command table and the help binding
// follow each change at once; the processor-derived values follow when the pull-down is left.
#pragma once

#include "core/hooks.h"
#include "core/settings.h"
#include "core/state.h"

#include <cstdint>
#include <string>

namespace zeph {

struct Ui;

class Options {
 public:
  Options(Ui& ui, Settings& settings, ProgramState& state, Hooks& hooks)
      : ui_(ui), s_(settings), state_(state), hooks_(hooks) {}

  // Runs until Esc, Left or Right and tells the main loop where to go.
  void OptionsMenu();
  // Reads a configuration file into the settings and derives what depends on them; messages go
  // to the cursor of the active window.
  void LoadConfiguration(const std::string& name);
  // Asks for a name (proposing ZEPH.CFG) and writes the configuration file.
  void SaveConfiguration();
  // The file without a screen; false with a German reason when it cannot be written.
  bool WriteConfiguration(const std::string& name, std::string& error) const;

  // The processor choice list's selection, kept for the whole run.
  std::uint16_t ProcessorSelection = 0;

 private:
  void ShowValue(int row, const std::string& text);
  void ShowAllValues();
  void NumberEntry(int row, int width, std::int32_t lo, std::int32_t hi, std::int32_t& value);
  template <typename T>
  void NumberEntry16(int row, int width, std::int32_t lo, std::int32_t hi, T& field);
  void ChooseProcessor();
  void FollowProcessor();
  void ChooseFile(int row, const char* mask, std::string& field, bool table);
  void LoadConfig();
  bool PortPresent() const { return hooks_.IsPortPresent ? hooks_.IsPortPresent() : true; }

  Ui& ui_;
  Settings& s_;
  ProgramState& state_;
  Hooks& hooks_;
  // Set once the user chose a table or a start page here; a processor choice then keeps it.
  bool tableByHand_ = false;
  bool pageByHand_ = false;
};

}  // namespace zeph
