// The help file is read whole at every call and searched from its beginning, so a help file
// edited while the program runs is shown as it is now. The viewer only ever reads it.
#include "ui/help.h"

#include "core/text_file.h"
#include "core/pstring.h"
#include "platform/files.h"
#include "ui/ui.h"

#include <algorithm>
#include <climits>

namespace zeph {
namespace {

// One number of the window line: an optional sign and decimal digits. Values far outside the
// screen are held at a bound; the window routine clamps them to the screen anyway.
bool ParseCoordinate(std::string_view word, int& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
  if (i == word.size()) return false;
  long v = 0;
  for (; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return false;
    v = std::min(v * 10 + (word[i] - '0'), 100000L);
  }
  value = static_cast<int>(negative ? -v : v);
  return true;
}

bool ParseWindowLine(std::string_view line, int (&v)[4]) {
  int found = 0;
  std::size_t i = 0;
  while (found < 4) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return false;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (!ParseCoordinate(line.substr(start, i - start), v[found++])) return false;
  }
  return true;
}

}  // namespace

void SplitRelatedLine(std::string_view line, std::string& shown, std::string& name) {
  std::size_t eq = line.find('=');
  std::string_view target = eq == std::string_view::npos ? line : line.substr(eq + 1);
  shown = Cutted(line.substr(0, eq), MaxShownName);
  name = Cutted(target, HelpTopicLength);
}

HelpFile::HelpFile(std::string bytes) : bytes_(std::move(bytes)) {
  std::size_t eof = bytes_.find('\x1A');
  if (eof != std::string::npos) bytes_.resize(eof);
}

std::string_view HelpFile::LineAt(std::size_t& pos) const {
  std::size_t end = FindLineEnd(bytes_, pos);
  std::string_view line = std::string_view(bytes_).substr(pos, end - pos);
  pos = end < bytes_.size() ? end + LineEndLength(bytes_, end) : end;
  return line;
}

void HelpFile::ReadBlock(std::size_t& pos, HelpTopic& t) const {
  int v[4] = {0, 0, 0, 0};
  t.WindowValid = ParseWindowLine(ReadLine(pos), v);
  t.X1 = v[0];
  t.Y1 = v[1];
  t.X2 = v[2];
  t.Y2 = v[3];
  // The text runs to the first "#", or to the end of a file that has none. "##" in a text
  // shows one "#" (an immediate value of an instruction, MOV A,#ww) and does not end it.
  std::size_t hash = bytes_.find('#', pos);
  t.Text.clear();
  while (hash != std::string::npos && hash + 1 < bytes_.size() && bytes_[hash + 1] == '#') {
    t.Text += bytes_.substr(pos, hash + 1 - pos);
    pos = hash + 2;
    hash = bytes_.find('#', pos);
  }
  t.TextEnded = hash != std::string::npos;
  if (!t.TextEnded) {
    t.Text += bytes_.substr(pos);
    pos = bytes_.size();
    return;
  }
  t.Text += bytes_.substr(pos, hash - pos);
  pos = hash;
  ReadLine(pos);
  // Up to 10 names; once the file has ended, the ones still missing read as empty names.
  while (t.Related.size() < MaxRelatedTopics) {
    std::string line = AtEnd(pos) ? std::string() : ReadLine(pos);
    if (Cutted(line, HelpTopicLength) == "helpend") break;
    std::string shown, name;
    SplitRelatedLine(line, shown, name);
    t.Related.push_back(std::move(name));
    t.Shown.push_back(std::move(shown));
  }
}

bool HelpFile::Find(std::string_view topic, HelpTopic& found) const {
  found = HelpTopic{};
  std::string want = Cutted(topic, HelpTopicLength);
  // "#" alone names no topic; it would only find a line that ends some text.
  if (want.empty() || want == "#") return false;
  std::size_t pos = 0;
  // Every line of the file is looked at: compared where it lies, not copied.
  while (!AtEnd(pos)) {
    std::string_view line = LineAt(pos);
    if (line.substr(0, HelpTopicLength) != want) continue;
    if (AtEnd(pos)) return false;
    found.Name = want;
    ReadBlock(pos, found);
    return true;
  }
  return false;
}

std::string HelpFile::CommandTopic(std::string_view command) const {
  auto wordChar = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
  if (command.empty()) return {};
  for (const HelpTopic& b : Blocks()) {
    std::size_t end = b.Text.find("\r\n\r\n");
    if (end == std::string::npos) end = b.Text.find("\n\n");
    std::string_view heading = std::string_view(b.Text).substr(0, end);
    for (std::size_t at = heading.find(command); at != std::string_view::npos; at = heading.find(command, at + 1)) {
      std::size_t after = at + command.size();
      if ((at == 0 || !wordChar(heading[at - 1])) && (after == heading.size() || !wordChar(heading[after])))
        return b.Name;
    }
  }
  return {};
}

std::vector<HelpTopic> HelpFile::Blocks() const {
  std::vector<HelpTopic> blocks;
  std::size_t pos = 0;
  while (!AtEnd(pos)) {
    std::string line = ReadLine(pos);
    if (line.size() < 2 || line[0] != '#') continue;
    HelpTopic t;
    t.Name = Cutted(line, HelpTopicLength);
    if (!AtEnd(pos)) ReadBlock(pos, t);
    blocks.push_back(std::move(t));
  }
  return blocks;
}

void HelpViewer::WaitForEsc() {
  while (ui_.keys.ReadKeyTranslated() != key::Esc) {
  }
}

void HelpViewer::ShowError(std::string_view line1) {
  ui_.windows.OpenTitledBox(20, 12, 60, 15, " Fehler! ");
  ui_.console.WriteLn(line1);
  ui_.console.Write("Bitte <ESC> dr\x81" "cken ");
  WaitForEsc();
}

void HelpViewer::ShowTopic(const HelpTopic& t, int baseTop) {
  Windows& w = ui_.windows;
  Console& con = ui_.console;
  if (!t.WindowValid) {
    ShowError("Fensterzeile von " + t.Name + " fehlerhaft!");
    return;
  }
  w.OpenBox(t.X1, t.Y1, t.X2, t.Y2);
  if (w.ActiveWindow() != baseTop + 1) return;  // the window stack is full
  // Every line end of the file starts a new line in the window.
  const std::string& s = t.Text;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::size_t n = LineEndLength(s, i); n > 0) {
      i += n - 1;
      con.WriteChar(13);
      con.WriteChar(10);
    } else {
      con.WriteChar(c);
    }
  }
  int n = static_cast<int>(t.Related.size());
  if (n == 0) {
    WaitForEsc();
    return;
  }
  // The list sits in the lower right corner of the topic's window (as the window came out on
  // the screen), and keeps its size even when that window is very small: n lines, each one
  // column wider than its widest entry (10 at least, so 11 columns for names of ten).
  int width = static_cast<int>(HelpTopicLength);
  for (const std::string& s : t.Shown) width = std::max(width, static_cast<int>(s.size()));
  const WindowRecord& r = w.Record(w.ActiveWindow());
  int x2 = std::max(r.X2 - 1, width + 3), y2 = std::max(r.Y2 - 1, n + 2);
  w.OpenBox(x2 - width - 2, y2 - n - 1, x2, y2);
  if (w.ActiveWindow() != baseTop + 2) return;
  std::uint16_t selection = 1;
  for (;;) {
    std::uint16_t result =
        RunMenuDefault(con, ui_.keys, 1, 1, width, 1, width + 1, t.Shown, n, selection, false);
    if (result == MenuEscaped) break;
    int entry = MenuEntry(result);
    if (MenuExit(result) == 0 && entry >= 1 && entry <= n)
      ShowHelp(Cutted("#" + t.Related[static_cast<std::size_t>(entry - 1)], HelpTopicLength));
  }
}

platform::ReadStatus HelpViewer::Read(std::string& bytes) const {
  return file_.empty() ? platform::ReadStatus::Missing : platform::ReadRegularFile(file_, MaxHelpBytes, bytes);
}

void HelpViewer::ShowCommandHelp(std::string_view word) {
  std::string bytes, topic;
  if (Read(bytes) == platform::ReadStatus::Read) topic = HelpFile(std::move(bytes)).CommandTopic(UpperCase(word));
  ShowHelp(topic.empty() ? std::string_view("#Anfang") : std::string_view(topic));
}

void HelpViewer::ShowHelp(std::string_view topic) {
  Windows& w = ui_.windows;
  int active = w.ActiveWindow(), top = w.TopWindow();
  std::string bytes;
  platform::ReadStatus read = Read(bytes);
  if (read == platform::ReadStatus::NotRegular) {
    ShowError("Hilfstext ist keine gew\x94hnliche Datei!");
  } else if (read == platform::ReadStatus::TooLarge) {
    ShowError("Hilfstext zu gro\xE1!");
  } else if (read != platform::ReadStatus::Read) {
    ShowError("Hilfstext nicht gefunden!");
  } else {
    HelpFile file(std::move(bytes));
    HelpTopic t;
    if (file.Find(topic, t)) ShowTopic(t, top);
  }
  while (w.TopWindow() > top) w.CloseWindow();
  w.SelectWindow(active);
}

}  // namespace zeph
