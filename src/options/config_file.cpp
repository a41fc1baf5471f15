#include "options/config_file.h"

#include "core/number.h"
#include "core/pstring.h"
#include "core/text_file.h"
#include "platform/files.h"


namespace zeph {

Words SplitWords(std::string_view line) {
  Words w;
  std::size_t i = 0, n = 0;
  while (n < 5) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    w[n++] = Cutted(line.substr(start, i - start), WordMax);
  }
  return w;
}

bool ReadConfigLines(const std::string& name, ConfigLines& lines, platform::ReadStatus* status) {
  lines = ConfigLines{};
  std::string bytes;
  platform::ReadStatus read = platform::ReadRegularFile(name, MaxConfigBytes, bytes);
  if (status) *status = read;
  if (read != platform::ReadStatus::Read) return false;
  std::string_view text = bytes;
  std::size_t i = 0;
  for (int n = 0; n < ConfigLineCount && i < text.size(); ++n) {
    std::size_t end = FindLineEnd(text, i);
    // Whole lines: a name line holds the label and a name of up to 255 characters, and the
    // name must come back as it was saved. The values are cut where they are taken.
    lines.Line[static_cast<std::size_t>(n)] = std::string(text.substr(i, end - i));
    i = end + LineEndLength(text, end);
  }
  return true;
}

namespace {

std::int16_t Number16(const std::string& v) {
  std::int32_t x = ParseNumber(v);
  return (x < -32768 || x > 32767) ? 0 : static_cast<std::int16_t>(x);
}

// The value of a name line: everything after the label word, at most 255 characters of it,
// without surrounding blanks (also none where the cut fell).
std::string RestAfterLabel(const std::string& line) {
  std::size_t i = line.find_first_not_of(' ');
  if (i == std::string::npos) return {};
  i = line.find(' ', i);
  if (i == std::string::npos) return {};
  i = line.find_first_not_of(' ', i);
  if (i == std::string::npos) return {};
  std::string name = Cutted(std::string_view(line).substr(i));
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

}  // namespace

ConfigApplied ApplyConfigLines(const ConfigLines& lines, Settings& s) {
  ConfigApplied a;
  auto value = [&](int line) { return SplitWords(lines.Line[static_cast<std::size_t>(line - 1)])[1]; };

  std::string com = value(1);
  if (!com.empty() && com[0] >= '1' && com[0] <= '4') {
    a.ComPort = com[0] - '0';
    s.ComPort = static_cast<std::int16_t>(a.ComPort);
    s.PortBase = PortBaseOf(a.ComPort);
  }
  std::int32_t baud = ParseNumber(value(2));
  if (BaudUsable(baud)) s.Baud = baud;
  else a.BaudRefused = true;
  s.Processor = value(3);
  s.StartPage = Number16(value(4));
  s.StartAddress = Number16(value(5));
  s.TableFile = RestAfterLabel(lines.Line[5]);
  s.HelpFile = RestAfterLabel(lines.Line[6]);
  s.DownloadProtocol = Number16(value(8));
  s.DownloadDelay = Number16(value(9));
  return a;
}

std::string FormatConfiguration(const Settings& s) {
  auto line = [](const char* label, const std::string& v) {
    std::string l = std::string("  ") + label;
    l.resize(23, ' ');
    return l + v + "\r\n";
  };
  return line("COM", std::to_string(s.ComPort)) + line("Baud", std::to_string(s.Baud)) +
         line("Prozessor", s.Processor) + line("Startseite", std::to_string(s.StartPage)) +
         line("Startadresse", std::to_string(s.StartAddress)) + line("Tabelle", s.TableFile) +
         line("Helpfile", s.HelpFile) +
         line("Download-Protokoll", std::to_string(s.DownloadProtocol)) +
         line("Download-Delay", std::to_string(s.DownloadDelay));
}

void DeriveProcessorSettings(Settings& s, std::int16_t limit8048) {
  s.Is8048 = s.Processor == "8048";
  if (s.Processor == "8048") s.ProcessorCode = "M48";
  else if (s.Processor == "8051") s.ProcessorCode = "M51";
  else if (s.Processor == "80535") s.ProcessorCode = "M35";
  s.CodeLimit = s.Is8048 ? limit8048 : 8191;
}

}  // namespace zeph
