#include "shell/subsystems.h"

#include "shell/program.h"

namespace zeph {

Subsystems::Subsystems(Program& program) : p_(program) {}
Subsystems::~Subsystems() = default;

void Subsystems::EditWorkFile() {}
void Subsystems::CompileMenu() {}
void Subsystems::CompileSource() {}
void Subsystems::DownloadCode() {}
void Subsystems::RunTerminal() {}
void Subsystems::HexeditMenu() {}
void Subsystems::OptionsMenu() {}
void Subsystems::ParseCommandLine() {}
void Subsystems::InitPort() {}
void Subsystems::LoadCommandTable() {}
void Subsystems::FreeText() {}
bool Subsystems::LoadText(const std::string&) { return true; }
void Subsystems::SaveText(const std::string&) {}

}  // namespace zeph
