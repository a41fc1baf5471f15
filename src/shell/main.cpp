// zeph: the development environment for the BRIX board, in a terminal.
#include "platform/clock.h"
#include "platform/data_dir.h"
#include "platform/files.h"
#include "platform/process.h"
#include "board/board_engine.h"
#include "board/board_panel.h"
#include "platform/serial/port_list.h"
#include "platform/serial/system_bus.h"
#include "platform/terminal/terminal_backend.h"
#include "shell/program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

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
    "Aufruf: zeph [1|2|3|4] [s] [P0..P7] [QUELLE]\n"
    "  1 bis 4   serielle Schnittstelle COM1 bis COM4 (Vorgabe COM2)\n"
    "  s         wei\xC3\x9F" "e statt hellgraue Schrift auf dem blauen Desktop\n"
    "  P0 bis P7 Startseite 0 bis 7 (Vorgabe 129)\n"
    "  QUELLE    die Quelldatei, mit der zeph beginnt (ohne Endung: .M35)\n"
    "  --ports   COM1 bis COM4 und die seriellen Ger\xC3\xA4te dieses Rechners zeigen\n"
    "  --help, --version\n";

// Asked from a shell or a script: --help, --version and --ports are answered without a
// terminal, and any other word of two dashes is a usage error, reported before the screen is
// taken (such a word is never a setting or a file name). Returns the exit status then, else -1.
int AnswerWithoutTerminal(int argc, char** argv) {
  using namespace zeph;
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("zeph %s\n", ZEPH_VERSION);
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--ports") {
    for (const std::string& line : platform::PortListing(nullptr))
      std::printf("%s\n", platform::SystemName(line).c_str());
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.size() > 2 && a.substr(0, 2) == "--" && a != "--help" && a != "--version" &&
        a != "--ports") {
      std::fprintf(stderr, "zeph: unbekannte Option %s\n", argv[i]);
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zeph;
  if (int status = AnswerWithoutTerminal(argc, argv); status >= 0) return status;
  // Words come from the shell in UTF-8; inside the program names are code page 437.
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(platform::ProgramName(argv[i]));
  // The terminal type is checked as the terminal is set up, on the one reading of its entry.
  if (int status = platform::RequireTerminalStreams(); status != 0) return status;
  try {
    platform::RealClock clock;
    platform::PosixProcessRunner process;
    // A simulated board runs what it is sent in s51; its ports show beside the screen.
    std::vector<std::unique_ptr<board::BoardProgramEngine>> engines;
    platform::SystemUartOptions serial;
    serial.MakeSimPort = [&](int) -> std::unique_ptr<platform::UartPort> {
      auto board = std::make_shared<board::SimBoard>(clock);
      engines.push_back(std::make_unique<board::BoardProgramEngine>(
          board::S51OptionsFromEnvironment([](const char* n) { return std::getenv(n); })));
      board->AttachEngine(engines.back().get());
      return std::make_unique<board::SimUartPort>(clock, std::move(board));
    };
    std::unique_ptr<platform::UartBus> uart = platform::MakeSystemUartBus(clock, serial);
    platform::TerminalBackend terminal;
    process.BeforeStart = [&] { terminal.Suspend(); };
    process.AfterEnd = [&] { terminal.Resume(); };
    platform::Platform os{terminal, terminal, terminal, clock, *uart, process,
                          platform::DataDirectory(ZEPH_DATADIR, ZEPH_SOURCE_DATADIR)};
    int status;
    {
      Program program(os, std::move(args));
      if (!engines.empty()) {
        for (auto& e : engines) {
          e->SetIs8048([&program] { return program.settings.Processor == "8048"; });
          e->SetProcessor([&program] { return program.settings.Processor; });
        }
        // The refresh time lives in the closure: the block ends before the waits run.
        program.ui.keys.OnIdle = [&clock, &terminal, &engines, next = std::uint64_t{0}]() mutable {
          std::uint64_t now = clock.NowMs();
          if (now < next) return;
          next = now + 100;
          terminal.ShowPanel(board::BoardPanelLines(*engines.front()));
        };
        // A click on a lamp of the panel toggles that pin's switch; the panel shows it at once.
        terminal.SetPanelClickHandler([&terminal, &engines](int line, int col) {
          if (board::ClickBoardPanel(*engines.front(), line, col))
            terminal.ShowPanel(board::BoardPanelLines(*engines.front()));
        });
      }
      // Hang-up and terminate (a closed terminal window, a shutdown) keep the text being
      // edited: it goes to the work file as when the editor is left.
      terminal.SetEndRequestHandler([&program] { return program.SaveOnEnd(); });
      status = program.Run();
      terminal.SetEndRequestHandler(nullptr);
    }
    terminal.Close();
    return status;
  } catch (const platform::TerminalTypeError& e) {
    std::fputs(e.what(), stderr);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zeph: %s\n", e.what());
    return 2;
  }
}
