#include "platform/terminal/terminal_backend.h"

#include "platform/terminal/colour_map.h"
#include "platform/terminal/frame_writer.h"
#include "platform/cp437.h"
#include "platform/terminal/input_decoder.h"
#include "platform/terminal/mouse_motion.h"
#include "platform/terminal/short_screen.h"
#include "platform/terminal/terminal_restore.h"
#include "platform/terminal/text_width.h"
#include "platform/terminal/window_size.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace zeph::platform {
namespace {

// Mouse reports: any motion (1003, which includes presses of 1000) in the SGR encoding
// (1006), which has no limit on the column and tells releases apart.
constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1003h\x1b[?1006h";
constexpr char kMouseOff[] = "\x1b[?1006l\x1b[?1003l\x1b[?1000l";

// The request to enlarge, in the longest form that fits the terminal's width.
std::wstring EnlargeRequest(int cols, int rows) {
  const std::wstring now = L"(jetzt " + std::to_wstring(cols) + L" x " + std::to_wstring(rows) + L")";
  const std::wstring forms[] = {
      L"Bitte das Terminal auf mindestens 80 x 25 Zeichen vergr\u00f6\u00dfern " + now + L".",
      L"Bitte auf 80 x 25 vergr\u00f6\u00dfern " + now + L".",
      L"80 x 25 n\u00f6tig",
  };
  for (const std::wstring& f : forms)
    if (static_cast<int>(f.size()) <= cols) return f;
  return forms[2];
}

std::uint64_t SteadyMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string Capability(const char* name) {
  char* s = tigetstr(const_cast<char*>(name));
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
  return s;
}

void WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | ((c >> 12) & 0x0F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Counts the resizes the kernel announced; a resize also interrupts the wait for input.
volatile std::sig_atomic_t windowChanges = 0;
void OnWindowChange(int) { windowChanges = windowChanges + 1; }

// Owns what a C library handed out and frees it with Free; passes for the raw pointer wherever
// ncurses or stdio take one.
template <typename T, typename Free>
struct Owned : std::unique_ptr<T, Free> {
  using std::unique_ptr<T, Free>::unique_ptr;
  operator T*() const { return this->get(); }
};
struct CloseStream {
  void operator()(FILE* f) const { fclose(f); }
};
struct DeleteScreen {
  void operator()(SCREEN* s) const { delscreen(s); }
};
using Stream = Owned<FILE, CloseStream>;
using CursesScreen = Owned<SCREEN, DeleteScreen>;

// A stream on a duplicate of `fd`, so that closing it leaves the caller's descriptor open;
// empty when there is none.
Stream OpenStream(int fd, const char* mode) {
  const int copy = dup(fd);
  if (copy < 0) return Stream();
  FILE* f = fdopen(copy, mode);
  if (f == nullptr) close(copy);
  return Stream(f);
}

// Cells are drawn as Unicode, so the terminal is spoken to in UTF-8 whatever the locale.
void SpeakUtf8() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

// The terminal is put back on the way out by a signal, and a resize wakes the wait for input.
void CatchSignals() {
  InstallTerminalRestore();
  struct sigaction sa {};
  sa.sa_handler = OnWindowChange;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGWINCH, &sa, nullptr);
}

}  // namespace

struct TerminalBackend::Impl {
  TerminalOptions opts;
  // ncurses reads and writes the terminal through these; the screen goes before its streams.
  Stream outFile;
  Stream inFile;
  CursesScreen screen;
  termios original{};
  bool haveModes = false;
  bool closed = false;

  ColourDepth depth = ColourDepth::Mono;
  int colours = 0;
  int pairs = 0;

  int rows = 0, cols = 0;
  bool resizesAnnounced = false;     // SIGWINCH reaches us (NoteHowResizesArrive)
  std::sig_atomic_t seenChanges = 0;  // windowChanges when the size was read last
  std::uint64_t sizeReadAt = 0;       // and when (SteadyMs)
  ScreenBuffer last;     // what the program presented last
  bool haveLast = false;
  // What the terminal shows and what it takes to change it; made once colours are known.
  std::unique_ptr<FrameWriter> writer;
  std::vector<RowMove> moves;  // RowsMoved() hints since the last frame
  std::string out;       // the frame being built
  bool upToDate = false;  // the terminal shows `last` (or the request to enlarge) as it is

  std::vector<std::string> panel;
  int panelRow = 0, panelCol = 0, panelRows = 0;  // the area the panel took last time
  int panelWidth = 0;       // columns of a panel line there
  bool panelFlow = false;   // below the screen, the lines side by side
  int panelPerColumn = 0;   // lines per column when below
  std::function<void(int, int)> onPanelClick;  // SetPanelClickHandler's handler

  InputDecoder decoder;
  MouseMotion mouse;
  bool mouseOn = false;
  bool suspended = false;  // another program has the terminal (the external loader)
  std::deque<RawKey> waiting;  // decoded keys the ring had no room for
  std::function<std::string()> onEnd;  // SetEndRequestHandler's handler
  bool gone = false;     // the terminal went away while an end request may still be served
  bool ending = false;   // the end handler runs: no more input

  // A terminal smaller than 80 x 25 that answers the size query is asked to grow at start;
  // the first size it then takes counts as its answer, and the old size is given back at the
  // end while the terminal still has that size (a size the user chose later is left alone).
  bool sizeAsked = false;
  bool sizeChanged = false;    // the terminal took a size after our request and still has it
  int oldRows = 0, oldCols = 0;   // the size before the request
  int ourRows = 0, ourCols = 0;   // the size it took after it
  std::string restoreBytes;     // what the signal-safe restore sends, besides the size
  bool restoreHasRegion = false;  // restoreBytes give the whole terminal as the scroll region

  explicit Impl(const TerminalOptions& o) : opts(o), decoder(EscapeDelay(o.EscapeDelayMs)) {}

  static int EscapeDelay(int fallback) {
    const char* env = std::getenv("ESCDELAY");
    if (env == nullptr || *env == '\0') return fallback;
    char* end = nullptr;
    const long ms = std::strtol(env, &end, 10);
    return (*end == '\0' && ms >= 0 && ms <= 5000) ? static_cast<int>(ms) : fallback;
  }

  // 24 rows are enough: the status line moves into row 24 (short_screen.h).
  bool TooSmall() const { return rows < ShortScreenRows || cols < ScreenCols; }
  int ShownRows() const { return std::min(rows, ScreenRows); }

  // Whether the size must be read again. Where the kernel announces resizes to us (our
  // handler, the terminal's foreground), only after an announcement, and a few times a second
  // in case one went elsewhere; otherwise every time. The program asks before and after every
  // look at the keyboard, and a held key's redraw looks once per text row.
  bool SizeMayHaveChanged() {
    if (!resizesAnnounced || rows == 0) return true;
    const std::uint64_t now = SteadyMs();
    if (windowChanges == seenChanges && now - sizeReadAt < 250) return false;
    seenChanges = windowChanges;
    sizeReadAt = now;
    return true;
  }

  void NoteHowResizesArrive() {
    resizesAnnounced = opts.RestoreOnSignals && tcgetpgrp(opts.OutFd) == getpgrp();
  }

  bool CheckSize() {
    if (!SizeMayHaveChanged()) return false;
    winsize ws{};
    if (ioctl(opts.OutFd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) {
      if (rows != 0) return false;
      ws.ws_row = static_cast<unsigned short>(LINES);
      ws.ws_col = static_cast<unsigned short>(COLS);
    }
    if (ws.ws_row == rows && ws.ws_col == cols) return false;
    rows = ws.ws_row;
    cols = ws.ws_col;
    if (sizeAsked) NoteSizeAfterRequest();
    if (rows != LINES || cols != COLS) resizeterm(rows, cols);
    // After a resize the terminal may show anything: clear it and send every cell again.
    if (writer) writer->Forget();
    moves.clear();
    upToDate = false;
    panelRows = 0;
    mouse.Forget();
    return true;
  }

  // Every frame is built as one string and written at once.
  void Send() {
    if (out.empty()) return;
    fflush(outFile);
    WriteAll(opts.OutFd, out.data(), out.size());
    out.clear();
  }

  int CursorMode() const {
    const CursorState& cur = last.Cursor;
    // The PC's block cursor starts at scan line 0; the underline (6 to 7) is the usual one.
    return TooSmall() || !cur.Visible() ? 0 : (cur.Start <= 3 ? 2 : 1);
  }

  void PlaceCursor() {
    const CursorState& cur = last.Cursor;
    if (TooSmall()) writer->PlaceCursor(1, 1, 0, out);
    else writer->PlaceCursor(std::clamp(cur.Row, 1, ShownRows()), std::clamp(cur.Col, 1, ScreenCols), CursorMode(), out);
  }

  void DrawTooSmall() {
    writer->Clear(out);
    std::string text;
    for (wchar_t w : CutToWidth(EnlargeRequest(cols, rows), cols)) AppendUtf8(text, static_cast<char32_t>(w));
    writer->Text(1, 1, text, false, out);
    writer->Forget();
    panelRows = 0;
  }

  void DrawPanel() {
    if (TooSmall()) return;
    for (int r = 0; r < panelRows; ++r) writer->Text(panelRow + r + 1, panelCol + 1, "", true, out);
    panelRows = 0;
    if (panel.empty()) return;
    int widest = 0;
    for (const std::string& line : panel) widest = std::max(widest, DisplayWidth(ToWide(line)));
    const int count = static_cast<int>(panel.size());
    // Right of the screen, after one blank column, when the lines fit there; otherwise in the
    // rows below it, the lines side by side in columns (top to bottom, then the next column).
    // A panel that fits in neither place is shown in part where more of it fits.
    const int right = cols - (ScreenCols + 1);
    const int below = rows - ShownRows();
    const int across = std::max(1, (cols + 1) / (widest + 1));
    const bool fitsRight = right >= widest && rows >= count;
    const bool fitsBelow = below >= 1 && across * below >= count;
    panelFlow = !fitsRight && below >= 1 && (fitsBelow || right < 1 || across * below > std::min(count, rows));
    if (!panelFlow && right >= 1) {
      panelCol = ScreenCols + 1;
      panelRow = 0;
      panelWidth = right;
      panelRows = std::min(count, rows);
    } else if (panelFlow) {
      panelCol = 0;
      panelRow = ShownRows();
      panelWidth = widest;
      panelPerColumn = below;
      panelRows = std::min(count, below);
    } else {
      return;
    }
    for (int r = 0; r < panelRows; ++r) {
      std::string text;
      for (int k = 0; k < (panelFlow ? across : 1); ++k) {
        const int index = panelFlow ? k * panelPerColumn + r : r;
        if (index >= count) break;
        std::wstring wide = CutToWidth(ToWide(panel[static_cast<std::size_t>(index)]), panelWidth);
        if (panelFlow) wide.append(static_cast<std::size_t>(widest + 1 - DisplayWidth(wide)), L' ');
        for (wchar_t w : wide) AppendUtf8(text, static_cast<char32_t>(w));
      }
      writer->Text(panelRow + r + 1, panelCol + 1, text, false, out);
    }
  }

  // The panel line and the column in it under terminal cell (row, col), counted from 1;
  // false outside the panel.
  bool PanelAt(int row, int col, int& line, int& within) const {
    const int r = row - 1 - panelRow, c = col - 1 - panelCol;
    if (panelRows == 0 || TooSmall() || r < 0 || r >= panelRows || c < 0) return false;
    if (panelFlow) {
      line = (c / (panelWidth + 1)) * panelPerColumn + r;
      within = c % (panelWidth + 1);
    } else {
      line = r;
      within = c;
    }
    return within < panelWidth && line < static_cast<int>(panel.size());
  }

  void Draw() {
    writer->SetSize(rows, cols);
    if (TooSmall()) {
      DrawTooSmall();
      PlaceCursor();
    } else {
      const bool full = !writer->Valid();
      ScreenBuffer shown = last;
      if (ShownRows() < ScreenRows) {
        const std::array<Cell, ScreenCols> bottom = ShortScreenBottomRow(last);
        for (int col = 1; col <= ScreenCols; ++col) shown.At(col, ShortScreenRows) = bottom[static_cast<std::size_t>(col - 1)];
      }
      // Scrolling moves whole terminal lines: not where the panel stands beside the rows, nor
      // into the row that may carry the status line.
      const int lowest = ShownRows() < ScreenRows ? ShortScreenRows - 1 : ScreenRows;
      std::vector<RowMove> usable;
      for (const RowMove& m : moves) {
        const bool besidePanel = panelRows > 0 && panelCol >= ScreenCols && m.Top <= panelRow + panelRows;
        if (!besidePanel && m.Bottom <= lowest) usable.push_back(m);
      }
      const CursorState& cur = last.Cursor;
      writer->Frame(shown, ShownRows(), usable, std::clamp(cur.Row, 1, ShownRows()), std::clamp(cur.Col, 1, ScreenCols),
                    CursorMode(), out);
      // A scrolled band stays the scroll region between frames: an ending signal gives the
      // whole terminal back too.
      if (writer->BandOpen() && !restoreHasRegion) {
        restoreBytes = writer->WholeRegion() + restoreBytes;
        restoreHasRegion = true;
        ArmRestore();
      }
      if (full) {
        panelRows = 0;
        DrawPanel();
        PlaceCursor();
      }
    }
    moves.clear();
    Send();
    upToDate = true;
  }

  void Deliver(KeyRing& ring, bool& got) {
    while (!waiting.empty() && ring.Push(waiting.front())) {
      waiting.pop_front();
      got = true;
    }
  }

  void Take(std::vector<InputEvent>& events) {
    for (const InputEvent& e : events) {
      if (!e.IsMouse) {
        // A runaway paste is cut here rather than filling memory.
        if (waiting.size() < 65536) waiting.push_back(e.Key);
        continue;
      }
      // A press on the panel is the panel's; the program's mouse never sees it, nor the
      // release that follows.
      int line = 0, within = 0;
      if (onPanelClick && (e.Mouse.What == MouseReport::Kind::Press || e.Mouse.What == MouseReport::Kind::Release) &&
          PanelAt(e.Mouse.Row, e.Mouse.Col, line, within)) {
        if (e.Mouse.What == MouseReport::Kind::Press && e.Mouse.Button == 0) onPanelClick(line, within);
        continue;
      }
      // The wheel has no counterpart on the PC mouse; it scrolls like the arrow keys.
      if (e.Mouse.What == MouseReport::Kind::WheelUp) waiting.push_back(RawKey{0, scan::Up});
      else if (e.Mouse.What == MouseReport::Kind::WheelDown) waiting.push_back(RawKey{0, scan::Down});
      else mouse.Report(e.Mouse);
    }
    events.clear();
  }

  // The terminal went away (hang-up, closed pty): end as a hang-up does. With a handler for
  // that the wait returns and the caller ends the program after the handler has run.
  void TerminalGone() {
    if (opts.RestoreOnSignals && EndRequestsDeferred()) {
      NoteEndRequest(SIGHUP);
      gone = true;
      return;
    }
    if (opts.RestoreOnSignals) raise(SIGHUP);
    throw TerminalError("the terminal has gone");
  }

  bool MustEnd() const { return gone || (opts.RestoreOnSignals && PendingEndRequest() != 0); }

  void Pump(KeyRing& ring, int waitMs) {
    if (CheckSize() && haveLast) Draw();
    bool got = false;
    Deliver(ring, got);
    const std::uint64_t deadline = SteadyMs() + static_cast<std::uint64_t>(std::max(0, waitMs));
    std::vector<InputEvent> events;
    for (int pass = 0;; ++pass) {
      if (MustEnd()) return;
      std::uint64_t now = SteadyMs();
      long timeout = got ? 0 : static_cast<long>(deadline > now ? deadline - now : 0);
      const int expiry = decoder.MsUntilExpiry(now);
      if (expiry >= 0) timeout = std::min<long>(timeout, expiry);
      pollfd pfd{opts.InFd, POLLIN, 0};
      const int r = poll(&pfd, 1, static_cast<int>(timeout));
      if (r < 0 && errno != EINTR) TerminalGone();
      if (r > 0) {
        if (pfd.revents & POLLIN) {
          std::uint8_t buf[4096];
          const ssize_t n = read(opts.InFd, buf, sizeof buf);
          if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) TerminalGone();
          if (n > 0) decoder.Feed(buf, static_cast<std::size_t>(n), SteadyMs(), events);
        } else if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
          TerminalGone();
        }
      }
      if (MustEnd()) return;
      if (CheckSize() && haveLast) Draw();
      now = SteadyMs();
      decoder.Expire(now, events);
      Take(events);
      Deliver(ring, got);
      // Take in what has already arrived (the rest of a sequence, a paste) before returning.
      if (r > 0 && pass < 64) continue;
      if (got || now >= deadline) break;
    }
  }

  // Asks a terminal smaller than the screen to grow (window_size.h). The answer is awaited for
  // a short time only; keys typed meanwhile go on to the decoder.
  void AskForScreenSize() {
    winsize ws{};
    if (ioctl(opts.OutFd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return;
    if (ws.ws_row >= ScreenRows && ws.ws_col >= ScreenCols) return;
    fflush(outFile);
    const std::string query = WindowSizeQuery();
    WriteAll(opts.OutFd, query.data(), query.size());
    std::string input;
    WindowSizeAnswer answer;
    const std::uint64_t deadline = SteadyMs() + static_cast<std::uint64_t>(std::max(0, opts.SizeAnswerMs));
    while (!answer.SizeReported && !answer.DeviceAnswered) {
      const std::uint64_t now = SteadyMs();
      if (now >= deadline) break;
      pollfd pfd{opts.InFd, POLLIN, 0};
      const int r = poll(&pfd, 1, static_cast<int>(deadline - now));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || !(pfd.revents & POLLIN)) break;
      char buf[256];
      const ssize_t n = read(opts.InFd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      input.append(buf, static_cast<std::size_t>(n));
      const WindowSizeAnswer got = TakeWindowSizeAnswers(input);
      answer.SizeReported |= got.SizeReported;
      answer.DeviceAnswered |= got.DeviceAnswered;
    }
    if (!input.empty()) {
      std::vector<InputEvent> events;
      decoder.Feed(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), SteadyMs(), events);
      Take(events);
    }
    if (!answer.SizeReported) return;
    oldRows = ws.ws_row;
    oldCols = ws.ws_col;
    const std::string request = WindowResizeRequest(std::max<int>(oldRows, ScreenRows), std::max<int>(oldCols, ScreenCols));
    WriteAll(opts.OutFd, request.data(), request.size());
    sizeAsked = true;
  }

  void NoteSizeAfterRequest() {
    const bool before = sizeChanged;
    if (rows == oldRows && cols == oldCols) {
      sizeChanged = false;  // back where it was: nothing to give back
    } else if (ourRows == 0) {
      ourRows = rows;  // the first new size: the terminal's answer to the request
      ourCols = cols;
      sizeChanged = true;
    } else if (rows != ourRows || cols != ourCols) {
      sizeAsked = sizeChanged = false;  // the user chose a size: it stays
    } else {
      sizeChanged = true;
    }
    if (sizeChanged != before) ArmRestore();
  }

  std::string SizeBackBytes() const { return sizeChanged ? WindowResizeRequest(oldRows, oldCols) : std::string(); }

  void ArmRestore() {
    if (opts.RestoreOnSignals && haveModes && !closed) ArmTerminalRestore(opts.InFd, original, restoreBytes + SizeBackBytes());
  }

  // The streams and the ncurses screen on them, in raw mode without echo. This is where
  // set-up fails: TerminalError when the terminal cannot be opened, TerminalTypeError when its
  // type is unknown or cannot address the cursor. The type is checked on the entry the screen
  // reads, before anything is sent; the modes the screen changed on the way are given back.
  void OpenScreen() {
    outFile = OpenStream(opts.OutFd, "w");
    inFile = OpenStream(opts.InFd, "r");
    if (!outFile || !inFile) throw TerminalError("cannot open the terminal");
    const char* envTerm = std::getenv("TERM");
    const std::string term = !opts.TermName.empty() ? opts.TermName : (envTerm ? envTerm : "");
    if (!term.empty()) screen.reset(newterm(term.c_str(), outFile, inFile));
    if (!screen) throw TerminalTypeError(TerminalTypeProblem(term, false));
    set_term(screen);
    if (std::string problem = TerminalTypeProblem(term, true); !problem.empty()) {
      screen.reset();
      if (haveModes) tcsetattr(opts.InFd, TCSANOW, &original);
      throw TerminalTypeError(problem);
    }
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    // Draw every frame to the end even when keys are waiting: the frame counts, not the latency.
    typeahead(-1);
  }

  // No signals, no flow control from the keyboard: ^C, ^S, ^Q, ^Z, ^\ and Break are keys.
  void TakeEveryKey() {
    termios t{};
    if (tcgetattr(opts.InFd, &t) != 0) return;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    t.c_iflag |= IGNBRK;
    t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | IEXTEN | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(opts.InFd, TCSANOW, &t);
    def_prog_mode();
  }

  // 16 or 8 colours where the terminal has them and NO_COLOR does not ask for none, else
  // monochrome; the frame writer is made for what was chosen.
  void ChooseColours() {
    const char* noColour = std::getenv("NO_COLOR");
    if (has_colors() && !(noColour != nullptr && noColour[0] != '\0')) {
      start_color();
      if (COLORS >= 16 && COLOR_PAIRS >= 256) colours = 16;
      else if (COLORS >= 8 && COLOR_PAIRS >= 64) colours = 8;
    }
    if (colours > 0) {
      depth = colours == 16 ? ColourDepth::Sixteen : ColourDepth::Eight;
      pairs = COLOR_PAIRS;
      // Pair 0 is what ncurses returns to after every update: the terminal's own colours cost
      // the fewest bytes, unless pair 0 is needed for one of ours.
      if (PairZeroIsOurs(colours, pairs)) assume_default_colors(colours - 1, COLOR_BLACK);
      else use_default_colors();
    }
    ColourScheme scheme;
    scheme.Depth = depth;
    scheme.Colours = colours;
    scheme.DefaultIsOurs = colours > 0 && PairZeroIsOurs(colours, pairs);
    writer = std::make_unique<FrameWriter>(TerminalCaps::FromTerminfo(), scheme, ExpandTerminfo);
  }

  // Mouse reports are asked for where the terminal has a mouse or is of a kind known to send them.
  bool TerminalHasMouse() const {
    const char* envTerm = std::getenv("TERM");
    const std::string name = !opts.TermName.empty() ? opts.TermName : (envTerm ? envTerm : "");
    return !Capability("kmous").empty() || name.rfind("xterm", 0) == 0 || name.rfind("screen", 0) == 0 ||
           name.rfind("tmux", 0) == 0 || name.rfind("rxvt", 0) == 0;
  }

  // What a signal's restore sends: mouse reports off, attributes and cursor back, the
  // alternate screen left.
  void ArmRestoreOnSignals() {
    std::string restore;
    if (mouseOn) restore += kMouseOff;
    restore += Capability("sgr0");
    restore += Capability("cnorm");
    restore += Capability("rmcup");
    if (opts.RestoreOnSignals && haveModes) ArmTerminalRestore(opts.InFd, original, restore);
    restoreBytes = restore;
  }

  // The size asked for and read, the screen cleared, mouse reports switched on.
  void ShowEmptyScreen() {
    if (opts.AskForSize) AskForScreenSize();
    CheckSize();
    erase();
    refresh();
    fflush(outFile);
    writer->SetSize(rows, cols);
    if (mouseOn) WriteAll(opts.OutFd, kMouseOn, sizeof kMouseOn - 1);
  }

  // Mouse reporting off, the cursor back, the alternate screen left, the modes the terminal had.
  void LeaveCurses() {
    set_term(screen);
    if (mouseOn) {
      fflush(outFile);
      WriteAll(opts.OutFd, kMouseOff, sizeof kMouseOff - 1);
    }
    if (writer) {
      writer->Reset(out);
      Send();
      writer->Forget();
    }
    endwin();
    if (haveModes) tcsetattr(opts.InFd, TCSADRAIN, &original);
  }
};

// A failure in any step throws, and the streams and screen made so far go with impl_.
TerminalBackend::TerminalBackend(const TerminalOptions& options) : impl_(std::make_unique<Impl>(options)) {
  Impl& m = *impl_;
  m.haveModes = tcgetattr(options.InFd, &m.original) == 0;
  SpeakUtf8();
  if (options.RestoreOnSignals) CatchSignals();
  m.OpenScreen();
  m.TakeEveryKey();
  m.ChooseColours();
  m.mouseOn = options.EnableMouse && m.TerminalHasMouse();
  m.ArmRestoreOnSignals();
  m.NoteHowResizesArrive();
  m.ShowEmptyScreen();
}

TerminalBackend::~TerminalBackend() { Close(); }

void TerminalBackend::Close() {
  Impl& m = *impl_;
  if (m.closed) return;
  m.closed = true;
  if (!m.suspended) m.LeaveCurses();
  if (m.sizeChanged) {
    // Only while the terminal still has the size it took for us.
    winsize ws{};
    if (ioctl(m.opts.OutFd, TIOCGWINSZ, &ws) == 0 && ws.ws_row == m.ourRows && ws.ws_col == m.ourCols) {
      const std::string back = m.SizeBackBytes();
      WriteAll(m.opts.OutFd, back.data(), back.size());
    }
  }
  if (m.opts.RestoreOnSignals) DisarmTerminalRestore();
  m.screen.reset();
  m.outFile.reset();
  m.inFile.reset();
}

void TerminalBackend::Suspend() {
  Impl& m = *impl_;
  if (m.closed || m.suspended) return;
  m.suspended = true;
  m.LeaveCurses();
}

void TerminalBackend::Resume() {
  Impl& m = *impl_;
  if (m.closed || !m.suspended) return;
  m.suspended = false;
  set_term(m.screen);
  m.NoteHowResizesArrive();
  reset_prog_mode();
  clearok(curscr, TRUE);
  refresh();
  fflush(m.outFile);
  m.writer->Forget();
  if (m.mouseOn) WriteAll(m.opts.OutFd, kMouseOn, sizeof kMouseOn - 1);
  // Whatever the other program wrote is on the terminal now: the next frame is drawn whole.
  m.upToDate = false;
  m.haveLast = false;
}

void TerminalBackend::Present(const ScreenBuffer& screen) {
  Impl& m = *impl_;
  if (m.closed) return;
  set_term(m.screen);
  m.CheckSize();
  // The program presents before every wait, often with nothing new: then there is no work.
  if (m.upToDate && m.haveLast && screen.Cursor == m.last.Cursor && screen.Cells() == m.last.Cells()) return;
  m.last = screen;
  m.haveLast = true;
  m.Draw();
}

void TerminalBackend::RowsMoved(int top, int bottom, int left, int right, int n) {
  (void)left, (void)right;
  Impl& m = *impl_;
  if (m.closed || n == 0) return;
  // A long run of hints without a frame in between is of no use any more.
  if (m.moves.size() < 256) m.moves.push_back(RowMove{top, bottom, n});
}

void TerminalBackend::Bell() {
  if (impl_->closed) return;
  set_term(impl_->screen);
  beep();
}

bool TerminalBackend::Monochrome() const { return impl_->depth == ColourDepth::Mono; }

void TerminalBackend::ShowPanel(const std::vector<std::string>& lines) {
  Impl& m = *impl_;
  if (m.closed || lines == m.panel) return;
  set_term(m.screen);
  m.panel = lines;
  if (!m.haveLast) return;
  m.DrawPanel();
  m.PlaceCursor();
  m.Send();
}

void TerminalBackend::SetPanelClickHandler(std::function<void(int line, int col)> handler) {
  impl_->onPanelClick = std::move(handler);
}

void TerminalBackend::Pump(KeyRing& ring, int waitMs) {
  Impl& m = *impl_;
  if (m.closed || m.ending) return;
  set_term(m.screen);
  if (!m.MustEnd()) m.Pump(ring, waitMs);
  if (m.MustEnd()) EndOnRequest();
}

void TerminalBackend::SetEndRequestHandler(std::function<std::string()> handler) {
  Impl& m = *impl_;
  if (!m.opts.RestoreOnSignals) return;
  m.onEnd = std::move(handler);
  DeferEndRequests(static_cast<bool>(m.onEnd));
}

void TerminalBackend::EndOnRequest() {
  Impl& m = *impl_;
  m.ending = true;
  const int sig = PendingEndRequest() != 0 ? PendingEndRequest() : SIGHUP;
  // A repeated request must not cut the saving short; the signal is let through at the end.
  sigset_t ends;
  sigemptyset(&ends);
  sigaddset(&ends, SIGHUP);
  sigaddset(&ends, SIGTERM);
  sigprocmask(SIG_BLOCK, &ends, nullptr);
  std::string said;
  if (m.onEnd) {
    std::function<std::string()> handler = std::move(m.onEnd);
    m.onEnd = nullptr;
    try {
      said = handler();
    } catch (const std::exception& e) {
      said = std::string("zeph: ") + e.what() + "\n";
    }
  }
  Close();
  if (!said.empty()) WriteAll(2, said.data(), said.size());
  // Under nohup a hang-up never ends the program; the terminal is gone all the same.
  if (sig == SIGHUP && EndSignalIgnored(SIGHUP)) {
    sigprocmask(SIG_UNBLOCK, &ends, nullptr);
    throw TerminalError("the terminal has gone");
  }
  EndBySignal(sig);
}

bool TerminalBackend::Installed() { return impl_->mouseOn; }

void TerminalBackend::ReadMotion(std::int16_t& dx, std::int16_t& dy) { impl_->mouse.ReadMotion(dx, dy); }

int TerminalBackend::PressCount(int button) { return impl_->mouse.PressCount(button); }

}  // namespace zeph::platform
