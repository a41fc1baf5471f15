// zeph-board: the simulated BRIX board on a pseudo-terminal. It prints the pty's path on the
// first line of its output, then serves the board until it is interrupted; on a terminal it
// shows the board panel (P1 and P3, or P1, P2 and BUS for 8048 code) below the path.
#include "platform/clock.h"
#include "board/board_engine.h"
#include "tools/zeph-board/monitor_commands.h"
#include "tools/zeph-board/monitor_view.h"
#include "tools/zeph-board/pty_board.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#ifndef ZEPH_VERSION
#define ZEPH_VERSION "1.0.0"
#endif

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnSignal(int) { stopRequested = 1; }

constexpr const char* kUsage =
    "Aufruf: zeph-board [--8048|--8051|--80535] [--xtal HZ] [--an N=WERT]... [--trace DATEI]\n"
    "                  [--no-panel] [--link PFAD] [--monitor]\n"
    "  Simuliertes BRIX-Board an einem Pseudo-Terminal; die erste Zeile der Ausgabe ist\n"
    "  dessen Pfad (z. B. ZEPH_COM2=/dev/pts/5 zeph).\n"
    "  --8048       das Board f\xC3\xBChrt 8048-Code aus\n"
    "  --8051       ein 8051 (Vorgabe: ein 80535, mit P4 und P5)\n"
    "  --xtal HZ    Quarz des 8048 in Hz (Vorgabe 6000000)\n"
    "  --an N=WERT  Spannung am Analogeingang ANn des 80535 (N 0 bis 7), als Wert einer\n"
    "               Wandlung \xC3\xBC" "ber den ganzen Bereich: 0 bis 255 (Vorgabe 0)\n"
    "  --trace DATEI  jede \xC3\x84nderung eines Ausgabeports als Zeile anh\xC3\xA4ngen:\n"
    "               Maschinenzyklen, simulierte s, echte s, Port, Wert (hex)\n"
    "  --no-panel   keine Anzeige der Ports\n"
    "  --link PFAD  zus\xC3\xA4tzlich einen symbolischen Link PFAD auf das Pseudo-Terminal\n"
    "  --monitor    Befehle zeilenweise von der Standardeingabe, je eine Antwortzeile\n"
    "               (nach der Zeile mit dem Pfad); Adressen und Werte hexadezimal,\n"
    "               N, L\xC3\x84NGE und MS dezimal:\n"
    "                 load DATEI [ADR]  Intel-HEX-Datei, sonst Code ab ADR (Vorgabe 0)\n"
    "                 run [ADR]  starten, oder angehaltenes Programm fortsetzen\n"
    "                 stop, step [N], next (ein CALL l\xC3\xA4uft bis zur R\xC3\xBC" "ckkehr)\n"
    "                 break ADR, clear ADR, breaks, regs, dis [ADR] [N]\n"
    "                 mem code|iram|xram|sfr ADR [L\xC3\x84NGE]\n"
    "                 pins PORT HEX  Pegel von au\xC3\x9F" "en an den Pins (z. B. pins P3 FE)\n"
    "                 ports, cycles, wait [MS] (bis das Programm anh\xC3\xA4lt), reset, quit\n"
    "               Ein erreichter Haltepunkt meldet sich mit der Zeile \"break ADR\",\n"
    "               ein Fehler mit einer Zeile \"error ...\"; er \xC3\xA4ndert nichts.\n"
    "  --help, --version\n"
    "  Ohne --monitor an einem Terminal (Ein- und Ausgabe): der Board-Monitor im ganzen\n"
    "  Fenster; seine Tasten stehen in den untersten Zeilen (man zeph-board).\n"
    "  Reset: ein Leeren des Empfangspuffers am PC-Ende (tcflush), wie zeph es beim\n"
    "  Setzen von RTS und beim \xC3\x96" "ffnen tut; ein Pseudo-Terminal hat keine RTS-Leitung.\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "zeph-board: %s\n", problem.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

void DrawPanel(const std::vector<std::string>& lines, std::size_t& drawn) {
  std::string out;
  if (drawn > 0) out += "\x1b[" + std::to_string(drawn) + "A";
  for (const std::string& l : lines) out += "\r" + l + "\x1b[K\n";
  drawn = lines.size();
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zeph;
  board::SimBoardSettings settings;
  bool panel = isatty(STDOUT_FILENO) != 0;
  bool monitor = false;
  std::string link, trace;
  board::I8048Options options8048;
  std::string processor = "80535";
  std::vector<std::pair<int, std::uint8_t>> analog;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const bool takesValue = a == "--xtal" || a == "--trace" || a == "--link" || a == "--an";
    if (takesValue && i + 1 >= argc) return Usage("Option " + a + " ohne Wert");
    if (a == "--8048") {
      settings.Is8048 = true;
      processor = "8048";
    } else if (a == "--8051" || a == "--80535") {
      processor = a.substr(2);
    } else if (a == "--xtal") {
      char* end = nullptr;
      const char* text = argv[++i];
      const unsigned long hz = std::strtoul(text, &end, 10);
      if (!*text || *text == '-' || !end || *end || hz < 15 || hz > 100000000UL)
        return Usage(std::string("ung\xC3\xBCltiger Takt ") + text + " (15 bis 100000000 Hz)");
      options8048.XtalHz = static_cast<std::uint32_t>(hz);
    } else if (a == "--an") {
      const char* text = argv[++i];
      char* end = nullptr;
      const bool channelOk = text[0] >= '0' && text[0] <= '7' && text[1] == '=';
      const unsigned long value = channelOk ? std::strtoul(text + 2, &end, 10) : 0;
      if (!channelOk || !text[2] || text[2] == '-' || !end || *end || value > 255)
        return Usage(std::string("ung\xC3\xBCltiger Analogeingang ") + text + " (N=WERT, N 0 bis 7, WERT 0 bis 255)");
      analog.push_back({text[0] - '0', static_cast<std::uint8_t>(value)});
    } else if (a == "--trace") {
      trace = argv[++i];
    } else if (a == "--monitor") {
      monitor = true;
    } else if (a == "--no-panel") {
      panel = false;
    } else if (a == "--link") {
      link = argv[++i];
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("zeph-board %s\n", ZEPH_VERSION);
      return 0;
    } else {
      return Usage("unbekanntes Argument " + a);
    }
  }

  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  platform::RealClock clock;
  tools::PtyBoard board(clock, settings,
                        board::S51OptionsFromEnvironment([](const char* n) { return std::getenv(n); }),
                        options8048);
  board.Engine().SetProcessor([processor] { return processor; });
  for (const auto& [channel, value] : analog) {
    if (!board.Engine().SetInput(board::kAnalogInputNames[channel], value))
      return Usage("--an: nur der 80535 hat Analogeing\xC3\xA4nge");
  }
  std::FILE* traceFile = nullptr;
  if (!trace.empty()) {
    traceFile = std::fopen(trace.c_str(), "a");
    if (!traceFile) {
      std::fprintf(stderr, "zeph-board: %s: %s\n", trace.c_str(), std::strerror(errno));
      return 1;
    }
    std::setvbuf(traceFile, nullptr, _IOLBF, 0);
    board.Engine().SetPortObserver([traceFile](const board::PortEvent& e) {
      std::fprintf(traceFile, "%llu %.6f %.6f %s %02X\n", static_cast<unsigned long long>(e.Cycles),
                   e.SimulatedSeconds, e.WallSeconds, e.Port, e.Value);
    });
  }
  if (!board.Open()) {
    std::fprintf(stderr, "zeph-board: %s\n", board.Problem().c_str());
    return 1;
  }
  if (!link.empty()) {
    struct stat st{};
    if (lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(link.c_str());
    if (symlink(board.Path().c_str(), link.c_str()) != 0) {
      std::fprintf(stderr, "zeph-board: %s: %s\n", link.c_str(), std::strerror(errno));
      link.clear();
    }
  }
  std::printf("%s\n", board.Path().c_str());
  std::fflush(stdout);

  if (monitor) {
    const int status = tools::ServeMonitor(board, STDIN_FILENO, stdout, stopRequested);
    board.Engine().Stop();
    if (traceFile) std::fclose(traceFile);
    if (!link.empty()) unlink(link.c_str());
    return status;
  }

  // With keys to read as well: the full-screen monitor; else the panel's lines below the path.
  const bool monitorView = panel && isatty(STDIN_FILENO) != 0;
  const int viewStatus = monitorView ? tools::RunMonitorView(board, processor, stopRequested) : 0;
  std::size_t drawn = 0;
  std::vector<std::string> shown;
  std::uint64_t lastDraw = 0;
  while (!monitorView && !stopRequested) {
    if (!board.Serve(20)) {
      std::fprintf(stderr, "zeph-board: %s\n", board.Problem().c_str());
      break;
    }
    if (panel && clock.NowMs() - lastDraw >= 50) {
      lastDraw = clock.NowMs();
      std::vector<std::string> lines = tools::BoardStatusLines(board.Board(), board.Engine());
      if (lines != shown) {
        DrawPanel(lines, drawn);
        shown = lines;
      }
    }
  }
  board.Engine().Stop();
  if (traceFile) std::fclose(traceFile);
  if (!link.empty()) unlink(link.c_str());
  return viewStatus;
}
