/*
 * Tests that input and output are both terminals, then that terminfo knows TERM and can place the
 * cursor; the first failure is written to errFd and returns 2, success returns 0.
 */
#include "platform/terminal/terminal_backend.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>
#include <ncursesw/term.h>

namespace zeph::platform {
namespace {

void Say(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

// tigetstr reads the terminal that setupterm made current, so `known` may be true only while that
// one is loaded.
std::string TerminalTypeProblem(const std::string& term, bool known) {
  if (term.empty() || !known)
    return "zeph: unbekannter Terminaltyp \"" + term + "\" (TERM). / zeph: unknown terminal type; set TERM, e.g. TERM=xterm.\n";
  // A terminal without cursor addressing cannot show a full screen.
  const char* cup = tigetstr(const_cast<char*>("cup"));
  // Null means the terminal lacks the string, -1 that the name is no string capability.
  if (cup == nullptr || cup == reinterpret_cast<char*>(-1))
    return "zeph: das Terminal \"" + term + "\" kann den Cursor nicht setzen. / zeph: this terminal cannot address the cursor.\n";
  return {};
}

int RequireTerminalStreams(int inFd, int outFd, int errFd) {
  if (!isatty(inFd) || !isatty(outFd)) {
    Say(errFd,
        "zeph: Standardeingabe und Standardausgabe m\xc3\xbcssen ein Terminal sein.\n"
        "zeph: zeph is a full-screen program; run it in a terminal (80 x 25 or larger).\n");
    return 2;
  }
  return 0;
}

int RequireTerminal(int inFd, int outFd, int errFd) {
  if (int status = RequireTerminalStreams(inFd, outFd, errFd); status != 0) return status;
  const char* env = std::getenv("TERM");
  const std::string term = env ? env : "";
  int err = 0;
  // Given an error pointer, setupterm returns on failure instead of printing a message and ending
  // the process.
  const bool known = !term.empty() && setupterm(term.c_str(), outFd, &err) == OK;
  const std::string problem = TerminalTypeProblem(term, known);
  // Freed only after TerminalTypeProblem has queried it.
  if (known) del_curterm(cur_term);
  if (!problem.empty()) {
    Say(errFd, problem);
    return 2;
  }
  return 0;
}

}  // namespace zeph::platform
