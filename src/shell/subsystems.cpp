#include "shell/subsystems.h"

#include "shell/program.h"

#if HAVE_ZEPH_EDITOR
#include "editor/editor.h"
#include "editor/file_message.h"
#include "editor/text_buffer.h"
#endif
#if HAVE_ZEPH_COMPILER
#include "compiler/compiler.h"
#endif
#if HAVE_ZEPH_LINK
#include "link/serial_link.h"
#endif
#if HAVE_ZEPH_HEXEDIT
#include "hexedit/hexedit.h"
#endif
#if HAVE_ZEPH_OPTIONS
#include "options/options_menu.h"
#endif

#include <memory>

namespace zeph {

// Each subsystem gets references to the parts of the program it reads and writes; the order of
// the members is the order of construction.
struct Subsystems::Parts {
#if HAVE_ZEPH_EDITOR
  TextBuffer text;
  std::unique_ptr<Editor> editor;
#endif
#if HAVE_ZEPH_COMPILER
  std::unique_ptr<Compiler> compiler;
#endif
#if HAVE_ZEPH_LINK
  std::unique_ptr<SerialLink> link;
#endif
#if HAVE_ZEPH_HEXEDIT
  std::unique_ptr<Hexedit> hexedit;
#endif
#if HAVE_ZEPH_OPTIONS
  std::unique_ptr<Options> options;
#endif
};

Subsystems::Subsystems(Program& program) : p_(program), parts_(std::make_unique<Parts>()) {
  [[maybe_unused]] Parts& x = *parts_;
  [[maybe_unused]] Hooks& hooks = p_.hooks;
#if HAVE_ZEPH_EDITOR
  x.editor = std::make_unique<Editor>(p_.ui, p_.settings, p_.state, x.text, p_.hooks);
#endif
#if HAVE_ZEPH_COMPILER
  x.compiler = std::make_unique<Compiler>(p_.ui, p_.settings, p_.state, p_.code, p_.hooks);
#endif
#if HAVE_ZEPH_LINK
  x.link = std::make_unique<SerialLink>(p_.ui, p_.settings, p_.state, p_.code, p_.hooks);
  hooks.IsPortPresent = [this] { return parts_->link->IsPortPresent(); };
#endif
#if HAVE_ZEPH_HEXEDIT && HAVE_ZEPH_LINK
  x.hexedit = std::make_unique<Hexedit>(p_.ui, p_.settings, p_.state, p_.code, p_.hooks, *x.link);
  hooks.SaveCodeFile = [this] { parts_->hexedit->SaveCodeFile(); };
#endif
#if HAVE_ZEPH_OPTIONS
  x.options = std::make_unique<Options>(p_.ui, p_.settings, p_.state, p_.hooks);
#endif
#if HAVE_ZEPH_EDITOR && HAVE_ZEPH_COMPILER
  // The editor opens on the error line and hands back the line its cursor was left on.
  hooks.EditAfterError = [this] {
    auto& compile = parts_->compiler->State();
    compile.LineNumber = parts_->editor->EditAfterError(compile.LineNumber);
  };
#endif
}

Subsystems::~Subsystems() = default;

void Subsystems::EditWorkFile() {
#if HAVE_ZEPH_EDITOR
  parts_->editor->EditWorkFile();
#endif
}

void Subsystems::CompileMenu() {
#if HAVE_ZEPH_COMPILER
  parts_->compiler->CompileMenu();
#endif
}

void Subsystems::CompileSource() {
#if HAVE_ZEPH_COMPILER
  parts_->compiler->CompileSource();
#endif
}

void Subsystems::LoadCommandTable() {
#if HAVE_ZEPH_COMPILER
  parts_->compiler->LoadCommandTable();
#endif
}

void Subsystems::ResetCompiler() {
#if HAVE_ZEPH_COMPILER
  parts_->compiler->ResetState();
#endif
}

void Subsystems::DownloadCode() {
#if HAVE_ZEPH_LINK
  parts_->link->DownloadCode();
#endif
}

void Subsystems::RunTerminal() {
#if HAVE_ZEPH_LINK
  parts_->link->RunTerminal();
#endif
}

void Subsystems::ParseCommandLine() {
#if HAVE_ZEPH_LINK
  parts_->link->ParseCommandLine(p_.args);
#endif
}

void Subsystems::InitPort() {
#if HAVE_ZEPH_LINK
  parts_->link->InitPort();
#endif
}

void Subsystems::HexeditMenu() {
#if HAVE_ZEPH_HEXEDIT && HAVE_ZEPH_LINK
  parts_->hexedit->HexeditMenu();
#endif
}

void Subsystems::OptionsMenu() {
#if HAVE_ZEPH_OPTIONS
  parts_->options->OptionsMenu();
#endif
}

void Subsystems::FreeText() {
#if HAVE_ZEPH_EDITOR
  parts_->text.FreeText();
#endif
}

bool Subsystems::LoadText(const std::string& name) {
#if HAVE_ZEPH_EDITOR
  std::string error;
  if (parts_->text.LoadText(name, error)) return true;
  // Only a file that exists gets here: one that cannot be read (a FIFO, a device, one too
  // large) is said, and the text stays as it was.
  ShowFileError(p_.ui, "Nicht geladen:", name, error);
  return false;
#else
  (void)name;
  return true;
#endif
}

bool Subsystems::SaveText(const std::string& name, platform::ReadOnlyFile readOnly) {
#if HAVE_ZEPH_EDITOR
  return SaveTextReporting(p_.ui, parts_->text, name, readOnly);
#else
  (void)name;
  (void)readOnly;
  return true;
#endif
}

bool Subsystems::SaveWorkFileOnEnd(std::string& error) {
#if HAVE_ZEPH_EDITOR
  return parts_->editor->SaveWorkFileOnEnd(error);
#else
  error.clear();
  return true;
#endif
}

void Subsystems::MarkTextSaved() {
#if HAVE_ZEPH_EDITOR
  savedText_ = parts_->text.Fingerprint();
#endif
}

bool Subsystems::TextChanged() const {
#if HAVE_ZEPH_EDITOR
  return parts_->text.Fingerprint() != savedText_;
#else
  return false;
#endif
}

std::vector<std::string> Subsystems::TextLines() const {
#if HAVE_ZEPH_EDITOR
  return parts_->text.Lines();
#else
  return {};
#endif
}

}  // namespace zeph
