// The help viewer: one topic of the help file in a window of its own, with a list of related
// topics that open over it.
//
// A help file is a run of topic blocks: a topic line ("#Anfang"; only its first 10 characters
// count), a window line with four numbers (left, top, right, bottom), the text up to the first
// "#" (the rest of that line is skipped; "##" shows one "#" instead), then up to 10 related names, one a line, ended by a
// line "helpend". A related name is opened as "#" followed by the name. A related line may also
// read "SHOWN=NAME": the list then shows SHOWN (a command's full name, say) and opens NAME, so
// that the list can show names longer than a topic name may be.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace zeph {

struct Ui;

inline constexpr std::size_t HelpTopicLength = 10;  // "#" and at most 9 characters of name
inline constexpr std::size_t MaxRelatedTopics = 10;
inline constexpr std::size_t MaxShownName = 20;     // the widest entry of a related list

// One topic block as the viewer reads it.
struct HelpTopic {
  std::string Name;            // the topic line, cut to 10 characters
  bool WindowValid = false;    // the window line holds four numbers
  int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  std::string Text;            // the text as it stands, line ends included
  bool TextEnded = false;      // a "#" ended the text (false: the file ended first)
  std::vector<std::string> Related;  // the related names, each cut to 10 characters
  std::vector<std::string> Shown;    // what the list shows for each, up to 20 characters
};

// Splits one line of a related list into what the list shows and the topic name it opens.
void SplitRelatedLine(std::string_view line, std::string& shown, std::string& name);

// The bytes of a help file and the reading rules, shared by the viewer and the checks of the
// files we ship. Line ends may be CR LF (as DOS writes them), LF or CR; a Ctrl-Z ends the file
// as it does any DOS text file.
class HelpFile {
 public:
  explicit HelpFile(std::string bytes);

  // Searches from the beginning for the first line whose first 10 characters equal the topic
  // and reads its block. False when there is no such line, when that line is the file's last,
  // or when the topic has no name after its "#".
  bool Find(std::string_view topic, HelpTopic& found) const;

  // The topic that explains a command: the first block whose heading (its text up to the first
  // empty line) names the command as a whole word, spelt as it stands. Empty when none does.
  std::string CommandTopic(std::string_view command) const;

  // Every block in file order, from the first line that starts with "#", for checking a file.
  std::vector<HelpTopic> Blocks() const;

 private:
  bool AtEnd(std::size_t pos) const { return pos >= bytes_.size(); }
  std::string ReadLine(std::size_t& pos) const { return std::string(LineAt(pos)); }
  // The line at `pos`, which moves past its line end.
  std::string_view LineAt(std::size_t& pos) const;
  void ReadBlock(std::size_t& pos, HelpTopic& t) const;
  std::string bytes_;
};

class HelpViewer {
 public:
  explicit HelpViewer(Ui& ui) : ui_(ui) {}

  // Binds the viewer to a help file (the name as found by the data-file lookup). An unbound
  // viewer reports the missing help text when asked.
  void Bind(const std::string& fileName) { file_ = fileName; }
  void Unbind() { file_.clear(); }
  const std::string& BoundFile() const { return file_; }

  // Shows the topic and its related list until the user leaves with Esc; the windows are as
  // before on return.
  void ShowHelp(std::string_view topic);
  // Shows the topic of the command named by `word` (in either case), or "#Anfang" when the help
  // file explains no such command.
  void ShowCommandHelp(std::string_view word);
  // Reads keys until Esc.
  void WaitForEsc();

 private:
  void ShowError(std::string_view line1);
  platform::ReadStatus Read(std::string& bytes) const;
  void ShowTopic(const HelpTopic& t, int baseTop);

  Ui& ui_;
  std::string file_;
};

}  // namespace zeph
