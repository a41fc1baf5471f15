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

// Hang-up and terminate may wait for the program to save its work. While deferred, their
// handler only notes the signal; the program sees it at its next wait for input, saves, puts
// the terminal back and then ends by that signal (EndBySignal). Should the program not get
// there, the same request again after 2 seconds ends it at once, as without deferring.
void DeferEndRequests(bool on);
bool EndRequestsDeferred();
// The noted signal (SIGHUP or SIGTERM), or 0.
int PendingEndRequest();
// Notes a request as the handler would (the terminal has gone: a hang-up).
void NoteEndRequest(int sig);
// Whether `sig` was ignored when the handlers were installed (nohup): then it never arrives.
bool EndSignalIgnored(int sig);
// Restores the terminal if armed, then ends the process by `sig` with its default action.
[[noreturn]] void EndBySignal(int sig);

}  // namespace zeph::platform
