// Putting the terminal back when the program ends in a way that skips the backend's
// destructor: exit(), SIGTERM, SIGHUP, SIGINT (only from outside: the keyboard sends no
// signals while the program runs), and fatal signals.
//
// This is the program's one piece of global state: a signal handler can reach nothing else.
// Everything it needs (the terminal's original modes and the bytes that leave the alternate
// screen, show the cursor and stop mouse reports) is prepared while the restore is disarmed,
// so the handler only calls write(), tcsetattr() and signal functions.
#pragma once

#include <string_view>
#include <termios.h>

namespace zeph::platform {

// Installs the handlers and the exit step (once per process). Done before ncurses starts, so
// that ncurses keeps its own handlers (which end with exit status 1) off these signals.
void InstallTerminalRestore();
// Installs if needed, then arms the restore for `fd`.
void ArmTerminalRestore(int fd, const termios& original, std::string_view bytes);
// Disarms it: the backend has restored the terminal itself.
void DisarmTerminalRestore();
// Restores now if armed, and disarms; safe to call from a signal handler.
void RestoreTerminalNow();
bool TerminalRestoreArmed();

}  // namespace zeph::platform
