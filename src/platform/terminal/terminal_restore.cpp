#include "platform/terminal/terminal_restore.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace zeph::platform {
namespace {

struct RestoreState {
  volatile std::sig_atomic_t armed = 0;  // the signal-safe flag: 1 while the fields below hold
  int fd = -1;
  termios modes{};
  char bytes[256] = {};
  std::size_t length = 0;
  bool installed = false;
  struct sigaction previous[9] = {};  // what each ending signal did before, to pass it on
  volatile std::sig_atomic_t deferEnd = 0;    // 1: hang-up and terminate wait for the program
  volatile std::sig_atomic_t endRequest = 0;  // the signal that asked to end, or 0
  volatile long endRequestAt = 0;             // when it came, in seconds (monotonic)
};

// The only mutable global of the program; see the header for why.
RestoreState g_restore;

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS,
                                  SIGFPE,  SIGILL, SIGABRT};
static_assert(sizeof kEndingSignals / sizeof kEndingSignals[0] == sizeof g_restore.previous / sizeof g_restore.previous[0]);

long MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
  return static_cast<long>(now.tv_sec);
}

void OnEndingSignal(int sig, siginfo_t* info, void*) {
  const int savedErrno = errno;
  if ((sig == SIGHUP || sig == SIGTERM) && g_restore.deferEnd) {
    // Noted only: the program ends at its next wait for input, after saving. A repeat while
    // that is still due is the same request, unless the program has not got there for a while.
    if (g_restore.endRequest == 0) {
      g_restore.endRequestAt = MonotonicSeconds();
      g_restore.endRequest = sig;
      errno = savedErrno;
      return;
    }
    if (MonotonicSeconds() - g_restore.endRequestAt < 2) {
      errno = savedErrno;
      return;
    }
  }
  RestoreTerminalNow();
  const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
  // A request to end (TERM, HUP, INT, QUIT) ends the program by that signal, whatever had the
  // signal before (a library's handler might just exit with some status). A fault or an abort
  // goes on to its previous handler, which may be a sanitizer's report, or the default action.
  for (std::size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
    if (kEndingSignals[i] != sig) continue;
    if (fault || sig == SIGABRT) {
      sigaction(sig, &g_restore.previous[i], nullptr);
    } else {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      sigaction(sig, &dfl, nullptr);
    }
  }
  // A raised signal arrives again when this handler returns; a real fault happens again when
  // the faulting instruction runs again.
  if (!(fault && info != nullptr && info->si_code > 0)) raise(sig);
  errno = savedErrno;
}

void RestoreAtExit() { RestoreTerminalNow(); }

}  // namespace

void InstallTerminalRestore() {
  if (g_restore.installed) return;
  g_restore.installed = true;
  for (std::size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = OnEndingSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO;
    sigaction(kEndingSignals[i], &sa, &g_restore.previous[i]);
    // A signal someone chose to ignore (nohup) stays ignored.
    if (g_restore.previous[i].sa_handler == SIG_IGN) sigaction(kEndingSignals[i], &g_restore.previous[i], nullptr);
  }
  std::atexit(RestoreAtExit);
}

void ArmTerminalRestore(int fd, const termios& original, std::string_view bytes) {
  InstallTerminalRestore();
  g_restore.armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_restore.fd = fd;
  g_restore.modes = original;
  g_restore.length = bytes.size() < sizeof g_restore.bytes ? bytes.size() : sizeof g_restore.bytes;
  std::memcpy(g_restore.bytes, bytes.data(), g_restore.length);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_restore.armed = 1;
}

void DisarmTerminalRestore() { g_restore.armed = 0; }

bool TerminalRestoreArmed() { return g_restore.armed != 0; }

void DeferEndRequests(bool on) { g_restore.deferEnd = on ? 1 : 0; }

bool EndRequestsDeferred() { return g_restore.deferEnd != 0; }

int PendingEndRequest() { return g_restore.endRequest; }

void NoteEndRequest(int sig) {
  if (g_restore.endRequest != 0) return;
  g_restore.endRequestAt = MonotonicSeconds();
  g_restore.endRequest = sig;
}

bool EndSignalIgnored(int sig) {
  for (std::size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i)
    if (kEndingSignals[i] == sig) return g_restore.installed && g_restore.previous[i].sa_handler == SIG_IGN;
  return false;
}

void EndBySignal(int sig) {
  RestoreTerminalNow();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);  // only if the signal did not end the process
}

void RestoreTerminalNow() {
  if (!g_restore.armed) return;
  g_restore.armed = 0;
  std::size_t done = 0;
  while (done < g_restore.length) {
    const ssize_t n = write(g_restore.fd, g_restore.bytes + done, g_restore.length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  tcsetattr(g_restore.fd, TCSADRAIN, &g_restore.modes);
}

}  // namespace zeph::platform
