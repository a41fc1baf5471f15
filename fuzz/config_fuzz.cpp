// Fuzz target for configuration files: any bytes as a *.CFG, loaded and applied to settings,
// saved, loaded and applied again. The second load gives the same settings as the first.
// An input that starts with 0xFF instead gives the two names, split at the first 0x00, as the
// Options menu would set them (up to 255 characters of no line end, no blank at either end),
// and they come back from a saved file as they were.
#include "fuzz_support.h"
#include "core/text_file.h"
#include "options/config_file.h"

#include <algorithm>
#include <cstdio>

namespace {

zeph::Settings LoadApply(const char* name) {
  zeph::ConfigLines lines;
  if (!zeph::ReadConfigLines(name, lines)) zeph::fuzz::Fail("a file in the scratch directory did not read");
  zeph::Settings s;
  zeph::ApplyConfigLines(lines, s);
  zeph::DeriveProcessorSettings(s, 2047);
  return s;
}

// The first setting that differs, or nullptr.
const char* Differs(const zeph::Settings& a, const zeph::Settings& b) {
  if (a.ComPort != b.ComPort || a.PortBase != b.PortBase) return "COM";
  if (a.Baud != b.Baud) return "Baud";
  if (a.Processor != b.Processor || a.ProcessorCode != b.ProcessorCode || a.Is8048 != b.Is8048 ||
      a.CodeLimit != b.CodeLimit)
    return "Prozessor";
  if (a.StartPage != b.StartPage) return "Startseite";
  if (a.StartAddress != b.StartAddress) return "Startadresse";
  if (a.TableFile != b.TableFile) return "Tabelle";
  if (a.HelpFile != b.HelpFile) return "Helpfile";
  if (a.DownloadProtocol != b.DownloadProtocol) return "Download-Protokoll";
  if (a.DownloadDelay != b.DownloadDelay) return "Download-Delay";
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zeph::MaxConfigBytes) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  zeph::Settings first;
  if (!input.empty() && data[0] == 0xFF) {
    auto name = [](std::string_view v) {
      std::string n;
      for (char c : v)
        if (c != '\r' && c != '\n') n += c;
      n.erase(0, std::min(n.find_first_not_of(' '), n.size()));
      n.resize(std::min<std::size_t>(n.size(), 255));
      while (!n.empty() && n.back() == ' ') n.pop_back();
      return n;
    };
    input.remove_prefix(1);
    std::size_t zero = std::min(input.find('\0'), input.size());
    first.TableFile = name(input.substr(0, zero));
    first.HelpFile = name(input.substr(std::min(zero + 1, input.size())));
    zeph::DeriveProcessorSettings(first, 2047);
  } else {
    zeph::fuzz::WriteScratchFile("FUZZ.CFG", input);
    first = LoadApply("FUZZ.CFG");
  }
  // The file as SaveConfiguration writes it; the same bytes again the second time.
  std::string saved = zeph::FormatConfiguration(first);
  zeph::fuzz::WriteScratchFile("FUZZ2.CFG", saved);
  zeph::Settings second = LoadApply("FUZZ2.CFG");
  if (const char* what = Differs(first, second)) {
    std::fprintf(stderr, "%s differs after a save and a load\n", what);
    zeph::fuzz::Fail("a saved configuration loads to other settings");
  }
  if (zeph::FormatConfiguration(second) != saved) zeph::fuzz::Fail("a configuration saves to other bytes");
  return 0;
}
