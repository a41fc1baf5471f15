// The real terminal: shows the 80 x 25 cells through ncursesw, reads keys and mouse reports
// from the terminal's input, and puts the terminal back as it was when the program ends.
//
// Screen: the cells sit at the top left; each Present() sends, in one write, only what differs
// from what the terminal shows (frame_writer.h), scrolling bands of rows that the program
// reported moved with the terminal's own scrolling; ncurses sets the terminal up. A terminal smaller than 80 x 25
// that answers the xterm size query is asked at start to grow to 80 x 25 and gets its old size
// back at the end (window_size.h). With 24 rows the screen is shown without row 25, whose
// status line moves into row 24 where that row shows only frames or the desktop
// (short_screen.h); a terminal smaller than 80 x 24 shows a one-line request to enlarge it
// instead, until it is large enough. Any resize redraws.
// Keys: bytes go through InputDecoder into the key ring; keys that do not fit into the ring
// wait in the backend, so nothing typed ahead or pasted is lost.
// Mouse: xterm mouse reports (any-motion, SGR encoding) feed MouseMotion.
#pragma once

#include "platform/keyboard.h"
#include "platform/mouse.h"
#include "platform/screen.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zeph::platform {

struct TerminalOptions {
  int InFd = 0;
  int OutFd = 1;
  // The terminal type; empty takes TERM.
  std::string TermName;
  // Signal handlers and the exit step that restore the terminal (off for tests that run
  // several backends in one process).
  bool RestoreOnSignals = true;
  bool EnableMouse = true;
  // How long a lone Esc waits for the rest of a sequence; ESCDELAY (milliseconds, as ncurses
  // reads it) overrides it, for slow remote links.
  int EscapeDelayMs = 40;
  // Ask a terminal smaller than 80 x 25 to grow, waiting at most SizeAnswerMs for it to say
  // whether it can (most answer within a few milliseconds, or say at once that they cannot).
  bool AskForSize = true;
  int SizeAnswerMs = 250;
};

// Raised when the terminal cannot be set up (unknown terminal type).
struct TerminalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The terminal type is unknown or cannot address the cursor: what() is the whole message for
// the standard error, as RequireTerminal() writes it; nothing was sent to the terminal.
struct TerminalTypeError : TerminalError {
  using TerminalError::TerminalError;
};

class TerminalBackend final : public Display, public KeyInput, public Mouse {
 public:
  explicit TerminalBackend(const TerminalOptions& options = {});
  ~TerminalBackend() override;
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  // Display
  void Present(const ScreenBuffer& screen) override;
  void Bell() override;
  bool Monochrome() const override;
  void ShowPanel(const std::vector<std::string>& lines) override;
  void RowsMoved(int top, int bottom, int left, int right, int n) override;
  // Called with the panel line and the column in it (both from 0) that the left button was
  // pressed on. The panel stands right of the screen when its lines fit there, else in the
  // rows below it with the lines side by side; presses there do not reach the program's
  // mouse.
  void SetPanelClickHandler(std::function<void(int line, int col)> handler);

  // KeyInput
  void Pump(KeyRing& ring, int waitMs) override;

  // Mouse
  bool Installed() override;
  void ReadMotion(std::int16_t& dx, std::int16_t& dy) override;
  int PressCount(int button) override;

  // Hands the terminal to another program that runs in the foreground (the external loader)
  // and takes it back afterwards, redrawing the whole screen. The terminal keeps the size zeph
  // asked for meanwhile: the other program runs as part of zeph's work.
  void Suspend();
  void Resume();

  // Puts the terminal back (leaves the alternate screen, restores its modes); the destructor
  // does it too. Idempotent.
  void Close();

  // With a handler, hang-up and terminate (and the terminal going away) no longer end the
  // program at once: at its next wait for input the handler runs, to save what must not be
  // lost, then the terminal is put back, what the handler returned is written to the standard
  // error, and the program ends by the signal. The handler must not wait for input. Only for a
  // backend made with RestoreOnSignals; an empty handler ends the deferring.
  void SetEndRequestHandler(std::function<std::string()> handler);

 private:
  // Runs the end handler, puts the terminal back and ends by the noted signal.
  void EndOnRequest();

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The check made before anything else: 0 when standard input and output are a terminal zeph
// can drive; otherwise it writes why to `errFd` and returns 2, the exit status.
int RequireTerminal(int inFd = 0, int outFd = 1, int errFd = 2);
// Its first half, that standard input and output are a terminal at all. The terminal type is
// then checked by the backend as it sets the terminal up (TerminalTypeError), so that its
// terminfo entry is read once.
int RequireTerminalStreams(int inFd = 0, int outFd = 1, int errFd = 2);
// What the terminal type `term` lacks for a full screen, as the message for the standard
// error; empty when it can be driven. `known` says whether its entry was found; the rest is
// asked of the entry set up last.
std::string TerminalTypeProblem(const std::string& term, bool known);

}  // namespace zeph::platform
