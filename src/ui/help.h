// The help viewer: one topic of the help file in a window of its own, with a list of related
// topics that open over it.
#pragma once

#include <string>
#include <string_view>

namespace zeph {

struct Ui;

class HelpViewer {
 public:
  explicit HelpViewer(Ui& ui) : ui_(ui) {}

  // Binds the viewer to a help file (the name as found by the data-file lookup). An unbound
  // viewer reports the missing help text when asked.
  void Bind(const std::string& fileName) { file_ = fileName; }
  void Unbind() { file_.clear(); }
  const std::string& BoundFile() const { return file_; }

  void ShowHelp(std::string_view topic);
  void WaitForEsc();

 private:
  Ui& ui_;
  std::string file_;
};

}  // namespace zeph
