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

int RequireTerminal(int inFd, int outFd, int errFd) {
  if (!isatty(inFd) || !isatty(outFd)) {
    Say(errFd,
        "zeph: Standardeingabe und Standardausgabe m\xc3\xbcssen ein Terminal sein.\n"
        "zeph: zeph is a full-screen program; run it in a terminal (80 x 25 or larger).\n");
    return 2;
  }
  const char* term = std::getenv("TERM");
  int err = 0;
  if (term == nullptr || *term == '\0' || setupterm(term, outFd, &err) != OK) {
    Say(errFd, std::string("zeph: unbekannter Terminaltyp \"") + (term ? term : "") +
                   "\" (TERM). / zeph: unknown terminal type; set TERM, e.g. TERM=xterm.\n");
    return 2;
  }
  // A terminal without cursor addressing cannot show a full screen.
  const char* cup = tigetstr(const_cast<char*>("cup"));
  const bool addressable = cup != nullptr && cup != reinterpret_cast<char*>(-1);
  del_curterm(cur_term);
  if (!addressable) {
    Say(errFd, std::string("zeph: das Terminal \"") + term +
                   "\" kann den Cursor nicht setzen. / zeph: this terminal cannot address the cursor.\n");
    return 2;
  }
  return 0;
}

}  // namespace zeph::platform
