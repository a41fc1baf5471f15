#include "shell/subsystems.h"

#include "shell/program.h"

#if HAVE_ZEPH_OPTIONS
#include "options/options_menu.h"
#endif

#include <memory>

namespace zeph {

struct Subsystems::Parts {
#if HAVE_ZEPH_OPTIONS
  std::unique_ptr<Options> options;
#endif
};

Subsystems::Subsystems(Program& program) : p_(program), parts_(std::make_unique<Parts>()) {
#if HAVE_ZEPH_OPTIONS
  parts_->options = std::make_unique<Options>(p_.ui, p_.settings, p_.state, p_.hooks);
#endif
}

Subsystems::~Subsystems() = default;

void Subsystems::EditWorkFile() {}
void Subsystems::CompileMenu() {}
void Subsystems::CompileSource() {}
void Subsystems::DownloadCode() {}
void Subsystems::RunTerminal() {}
void Subsystems::HexeditMenu() {}

void Subsystems::OptionsMenu() {
#if HAVE_ZEPH_OPTIONS
  parts_->options->OptionsMenu();
#endif
}

void Subsystems::ParseCommandLine() {}
void Subsystems::InitPort() {}
void Subsystems::LoadCommandTable() {}
void Subsystems::FreeText() {}
bool Subsystems::LoadText(const std::string&) { return true; }
void Subsystems::SaveText(const std::string&) {}

}  // namespace zeph
