#include "shell/subsystems.h"

#include "compiler/compiler.h"
#include "editor/editor.h"
#include "editor/file_message.h"
#include "editor/text_buffer.h"
#include "hexedit/hexedit.h"
#include "link/serial_link.h"
#include "options/options_menu.h"
#include "shell/program.h"

#include <memory>

namespace zeph {

// Each subsystem gets references to the parts of the program it reads and writes; the order of
// the members is the order of construction.
struct Subsystems::Parts {
  TextBuffer text;
  std::unique_ptr<Editor> editor;
  std::unique_ptr<Compiler> compiler;
  std::unique_ptr<SerialLink> link;
  std::unique_ptr<Hexedit> hexedit;
  std::unique_ptr<Options> options;
};

Subsystems::Subsystems(Program& program) : p_(program), parts_(std::make_unique<Parts>()) {
  Parts& x = *parts_;
  Hooks& hooks = p_.hooks;
  x.editor = std::make_unique<Editor>(p_.ui, p_.settings, p_.state, x.text, p_.hooks);
  x.compiler = std::make_unique<Compiler>(p_.ui, p_.settings, p_.state, p_.code, p_.hooks);
  x.link = std::make_unique<SerialLink>(p_.ui, p_.settings, p_.state, p_.code, p_.hooks);
  hooks.IsPortPresent = [this] { return parts_->link->IsPortPresent(); };
  x.hexedit = std::make_unique<Hexedit>(p_.ui, p_.settings, p_.state, p_.code, p_.hooks, *x.link);
  hooks.SaveCodeFile = [this] { parts_->hexedit->SaveCodeFile(); };
  x.options = std::make_unique<Options>(p_.ui, p_.settings, p_.state, p_.hooks);
  // The editor opens on the error line and hands back the line its cursor was left on.
  hooks.EditAfterError = [this] {
    auto& compile = parts_->compiler->State();
    compile.LineNumber = parts_->editor->EditAfterError(compile.LineNumber);
  };
}

Subsystems::~Subsystems() = default;

void Subsystems::EditWorkFile() {
  parts_->editor->EditWorkFile();
}

void Subsystems::CompileMenu() {
  parts_->compiler->CompileMenu();
}

void Subsystems::CompileSource() {
  parts_->compiler->CompileSource();
}

void Subsystems::LoadCommandTable() {
  parts_->compiler->LoadCommandTable();
}

void Subsystems::ResetCompiler() {
  parts_->compiler->ResetState();
}

void Subsystems::DownloadCode() {
  parts_->link->DownloadCode();
}

void Subsystems::RunTerminal() {
  parts_->link->RunTerminal();
}

void Subsystems::ParseCommandLine() {
  parts_->link->ParseCommandLine(p_.args);
}

void Subsystems::InitPort() {
  parts_->link->InitPort();
}

void Subsystems::HexeditMenu() {
  parts_->hexedit->HexeditMenu();
}

void Subsystems::OptionsMenu() {
  parts_->options->OptionsMenu();
}

void Subsystems::FreeText() {
  parts_->text.FreeText();
}

bool Subsystems::LoadText(const std::string& name) {
  std::string error;
  if (parts_->text.LoadText(name, error)) return true;
  // Only a file that exists gets here: one that cannot be read (a FIFO, a device, one too
  // large) is said, and the text stays as it was.
  ShowFileError(p_.ui, "Nicht geladen:", name, error);
  return false;
}

bool Subsystems::SaveText(const std::string& name, platform::ReadOnlyFile readOnly) {
  return SaveTextReporting(p_.ui, parts_->text, name, readOnly);
}

bool Subsystems::SaveWorkFileOnEnd(std::string& error) {
  return parts_->editor->SaveWorkFileOnEnd(error);
}

void Subsystems::MarkTextSaved() {
  savedText_ = parts_->text.Fingerprint();
}

bool Subsystems::TextChanged() const {
  return parts_->text.Fingerprint() != savedText_;
}

std::vector<std::string> Subsystems::TextLines() const {
  return parts_->text.Lines();
}

}  // namespace zeph
