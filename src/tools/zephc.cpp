// zephc: the batch compiler. It runs the same translation core as the Compile menu, without a
// screen, and writes the code image as a code file or as Intel HEX.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/compile_run.h"
#include "core/settings.h"
#include "core/text_file.h"
#include "platform/data_dir.h"
#include "platform/files.h"
#include "tools/hex_output.h"

#ifndef ZEPH_DATADIR
#define ZEPH_DATADIR ""
#endif
#ifndef ZEPH_SOURCE_DATADIR
#define ZEPH_SOURCE_DATADIR ""
#endif
#ifndef ZEPH_VERSION
#define ZEPH_VERSION "1.0.0"
#endif

namespace {

constexpr const char* kUsage =
    "Aufruf: zephc [-t TABELLE] [-p 8048|8051|80535] [-P STARTSEITE] [-a STARTADRESSE]\n"
    "             [-o AUSGABE.bin|AUSGABE.hex] [-l [LISTE]] QUELLE\n"
    "  -t TABELLE       Befehlstabelle (Vorgabe BRIX.TAB, f\xC3\xBCr den 8048 BRIX48.TAB)\n"
    "  -p PROZESSOR     8048, 8051 oder 80535 (Vorgabe nach der Endung der Quelle:\n"
    "                   .M48 8048, .M51 8051, sonst 80535)\n"
    "  -P STARTSEITE    0 bis 255 (Vorgabe 129, f\xC3\xBCr den 8048 0): Adresse von Byte 0 =\n"
    "                   STARTSEITE * 256\n"
    "  -a STARTADRESSE  3 bis 16383 (Vorgabe 80): Index des ersten Codebytes\n"
    "  -o DATEI         .bin: Codedatei ab Index 0; .hex: Intel-HEX an den Board-Adressen\n"
    "  -l [LISTE]       Liste (Adresse, Bytes, Zeile; Prozeduren und Namen) auf die\n"
    "                   Standardausgabe oder in die Datei LISTE\n"
    "  --help, --version\n";

// Code files and listings are rebuilt from the source at any time: they go in place by a
// rename, so no reader sees half of one, but nothing waits for the disk.
constexpr auto kOutputFlush = zeph::platform::FlushBeforeRename::No;

int Usage(const char* problem) {
  if (problem) std::fprintf(stderr, "zephc: %s\n", problem);
  std::fputs(kUsage, stderr);
  return 2;
}

bool ParseRange(const char* text, long lo, long hi, long& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 0);
  if (!*text || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Whether `output` is the source itself, by its own name, a link or a second name: a code
// file or a listing written there would take the place of the program.
bool IsTheSource(const std::string& output, const std::string& source) {
  struct stat o {}, s {};
  return !output.empty() && stat(output.c_str(), &o) == 0 && stat(source.c_str(), &s) == 0 &&
         o.st_dev == s.st_dev && o.st_ino == s.st_ino;
}

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char a = s[s.size() - suffix.size() + i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (a != suffix[i]) return false;
  }
  return true;
}

// Settings for one processor: the generator, the work file's short code, the code limit.
void SetProcessor(zeph::Settings& settings, std::string_view p) {
  settings.Processor = std::string(p);
  settings.Is8048 = p == "8048";
  settings.ProcessorCode = p == "8048" ? "M48" : p == "8051" ? "M51" : "M35";
  settings.CodeLimit = settings.Is8048 ? 2048 : 8191;
}

// The processor a source's extension names, as zeph names its work files; "" for any other.
std::string_view ProcessorOfName(std::string_view name) {
  if (EndsWithNoCase(name, ".m48")) return "8048";
  if (EndsWithNoCase(name, ".m51")) return "8051";
  if (EndsWithNoCase(name, ".m35")) return "80535";
  return {};
}

// Texts of the compiler are code page 437; the terminal takes UTF-8.
void Say(const std::string& source, unsigned line, const char* kind, const std::string& text) {
  std::fprintf(stderr, "%s:%u: %s%s\n", source.c_str(), line, kind, zeph::platform::SystemName(text).c_str());
}

// The same places as zeph: the current directory, ZEPH_DATA, the installed data. A table that
// is where its name says is taken without a look for the data directory.
std::string FindTable(const std::string& name) {
  if (zeph::platform::FileExists(name)) return name;
  return zeph::platform::FindDataFile(name, zeph::platform::DataDirectory(ZEPH_DATADIR, ZEPH_SOURCE_DATADIR));
}

}  // namespace

int main(int argc, char** argv) {
  zeph::Settings settings;
  std::string table, out, source;
  bool listing = false;
  std::string listingFile;
  std::vector<std::string> words;  // the words that are no option, in order
  int afterListing = -1;           // the word right behind -l, which may name the listing file
  bool processorGiven = false, pageGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&](const char* opt) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)opt;
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("zephc %s\n", ZEPH_VERSION);
      return 0;
    }
    if (a == "-l") {
      listing = true;
      if (i + 1 < argc && argv[i + 1][0] != '-') afterListing = static_cast<int>(words.size());
      continue;
    }
    if (a == "-t" || a == "-p" || a == "-P" || a == "-a" || a == "-o") {
      const char* v = value(argv[i]);
      if (!v) return Usage(("Option " + std::string(a) + " ohne Wert").c_str());
      long n = 0;
      if (a == "-t") table = v;
      else if (a == "-o") out = v;
      else if (a == "-p") {
        std::string_view p = v;
        if (p != "8048" && p != "8051" && p != "80535") return Usage("Prozessor 8048, 8051 oder 80535");
        SetProcessor(settings, p);
        processorGiven = true;
      } else if (a == "-P") {
        if (!ParseRange(v, 0, 255, n)) return Usage("Startseite 0 bis 255");
        settings.StartPage = static_cast<std::int16_t>(n);
        pageGiven = true;
      } else {
        if (!ParseRange(v, 3, 16383, n)) return Usage("Startadresse 3 bis 16383");
        settings.StartAddress = static_cast<std::int16_t>(n);
      }
      continue;
    }
    if (a.size() > 1 && a[0] == '-') return Usage(("unbekannte Option " + std::string(a)).c_str());
    words.push_back(std::string(a));
  }
  // -l FILE writes the listing there; with one word only, that word is the source.
  if (words.size() == 2 && afterListing >= 0) {
    listingFile = words[static_cast<std::size_t>(afterListing)];
    words.erase(words.begin() + afterListing);
  }
  if (words.size() > 1) return Usage("nur eine Quelldatei");
  if (!words.empty()) source = words.front();
  if (source.empty()) return Usage("keine Quelldatei");
  // The extension names the processor, as zeph's work files do; the 8048 reaches pages 0 to 7
  // only, so its code starts on page 0 unless a page was given.
  if (!processorGiven && !ProcessorOfName(source).empty()) SetProcessor(settings, ProcessorOfName(source));
  if (settings.Is8048 && !pageGiven) settings.StartPage = 0;
  if (table.empty()) table = settings.Is8048 ? "BRIX48.TAB" : settings.TableFile;

  zeph::CommandTable commands;
  // The file functions take names as zeph keeps them (code page 437); the shell gave UTF-8.
  std::string tablePath = zeph::platform::SystemName(FindTable(zeph::platform::ProgramName(table)));
  zeph::TableLoadResult loaded = commands.LoadFromFile(zeph::platform::ProgramName(tablePath));
  if (!loaded.Opened) {
    if (loaded.NotRegular)
      std::fprintf(stderr, "zephc: %s: Tabelle ist keine gew\xC3\xB6hnliche Datei\n", tablePath.c_str());
    else
      std::fprintf(stderr, "zephc: Tabelle nicht gefunden: %s\n", table.c_str());
    return 1;
  }
  if (loaded.Truncated)
    std::fprintf(stderr, "zephc: %s: mehr als %d Zeilen, der Rest wird nicht gelesen\n", tablePath.c_str(),
                 zeph::MaxCommands);
  if (loaded.TooLarge) std::fprintf(stderr, "zephc: %s: nur die ersten 65535 Bytes gelesen\n", tablePath.c_str());

  std::string bytes;
  // Only a regular file of a source's size: a FIFO or /dev/zero named by mistake would never end.
  zeph::platform::ReadStatus read =
      zeph::platform::ReadRegularFile(zeph::platform::ProgramName(source), zeph::MaxSourceBytes, bytes);
  if (read != zeph::platform::ReadStatus::Read) {
    std::fprintf(stderr, "zephc: %s: %s\n", source.c_str(),
                 zeph::platform::SystemName(zeph::platform::ReadProblem(read)).c_str());
    return 1;
  }

  for (const std::string* output : {&out, &listingFile}) {
    if (IsTheSource(*output, source)) {
      std::fprintf(stderr, "zephc: %s: ist die Quelldatei, sie wird nicht \xC3\xBC" "berschrieben\n",
                   output->c_str());
      return 1;
    }
  }

  auto state = std::make_unique<zeph::CompileState>();
  zeph::CodeImage image;
  std::int16_t errorCode = 0;
  zeph::CompileContext ctx{settings, commands, *state, image, errorCode};
  // The rows of the listing are kept only when a listing was asked for.
  zeph::SourceListing rows;
  zeph::QuietSink quiet;
  zeph::ResetCompile(ctx);
  zeph::TranslateSource(ctx, bytes, listing ? rows.Sink() : quiet);
  std::int16_t translateError = errorCode;
  std::vector<std::string> detail;
  if (translateError > 0) detail = zeph::ErrorDetail(ctx, bytes);
  zeph::RebuildImage(ctx);
  // Warnings first: they belong to lines before the one that stopped the compile.
  for (const auto& w : state->Warnings) Say(source, w.Line, "Warnung: ", w.Text);
  if (errorCode > 0) {
    int code = translateError > 0 ? translateError : errorCode;
    std::string msg = zeph::ErrorMessage(code);
    while (!msg.empty() && msg.back() == ' ') msg.pop_back();
    Say(source, state->LineNumber, "", "Fehler " + std::to_string(code) + (msg.empty() ? "" : ": ") + msg);
    for (const auto& l : detail) std::fprintf(stderr, "%s\n", zeph::platform::SystemName(l).c_str());
    return 1;
  }
  if (listing) {
    std::string text;
    for (const auto& l : rows.Lines(ctx)) text += zeph::platform::SystemName(l) + "\n";
    if (listingFile.empty()) {
      // A listing that did not reach the standard output (a full disk, a file size limit) is
      // no listing: the caller must not take the run for a success.
      std::fwrite(text.data(), 1, text.size(), stdout);
      if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "zephc: Standardausgabe: %s\n", std::strerror(errno));
        return 1;
      }
    } else {
      std::string why;
      if (!zeph::platform::WriteFileReplacing(zeph::platform::ProgramName(listingFile), text, why,
                                                   zeph::platform::ReadOnlyFile::Refuse, kOutputFlush)) {
        std::fprintf(stderr, "zephc: %s: %s\n", listingFile.c_str(), zeph::platform::SystemName(why).c_str());
        return 1;
      }
    }
  }
  if (!out.empty()) {
    std::string data = EndsWithNoCase(out, ".hex") || EndsWithNoCase(out, ".ihx")
                           ? zeph::IntelHex(image, settings.StartPage)
                           : zeph::CodeFileBytes(image);
    std::string why;
    if (!zeph::platform::WriteFileReplacing(zeph::platform::ProgramName(out), data, why,
                                                 zeph::platform::ReadOnlyFile::Refuse, kOutputFlush)) {
      std::fprintf(stderr, "zephc: %s: %s\n", out.c_str(), zeph::platform::SystemName(why).c_str());
      return 1;
    }
  }
  return 0;
}
