# Functions for end-to-end scripts: a private tmux server with one pane running a shell, keys
# sent to it, and waits on what the pane shows. Source it, then call e2e_start.
#
#   e2e_start COLS ROWS        start the pane (a plain sh with the prompt "e2e$ ")
#   e2e_run COMMAND...         type a command line; its exit status shows as E2E_EXIT=n
#   e2e_keys KEY...            tmux send-keys names (Enter, Escape, Up, C-c, y, ...)
#   e2e_wait_for REGEX [SECS]  until the pane shows REGEX (grep -E), else fail with the screen
#   e2e_wait_row ROW REGEX [SECS]   the same for one row (1 = top)
#   e2e_screen                 the pane as text
#   e2e_expect_alt on|off      the alternate screen is (not) in use
#   e2e_expect_sane_tty        the shell's terminal modes are back to cooked mode
#   e2e_resize COLS ROWS
#   e2e_stop                   end the pane's server (before another e2e_start)
#   e2e_fail MESSAGE           report with the screen and exit 1
set -euo pipefail

# Waits are limits, not pauses: a slow machine or a sanitizer build may stretch them by
# E2E_SLOW (a whole factor, default 1) without making a passing run any longer.
E2E_SLOW=${E2E_SLOW:-1}

export LANG=C.UTF-8 LC_ALL=C.UTF-8
: "${TERM:=xterm-256color}"
export TERM

E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/zeph-e2e.XXXXXX")
E2E_SOCK="$E2E_DIR/tmux.sock"
E2E_WORK="$E2E_DIR/work"
mkdir -p "$E2E_WORK"

e2e_tmux() { tmux -u -S "$E2E_SOCK" "$@"; }

e2e_cleanup() {
  tmux -S "$E2E_SOCK" kill-server >/dev/null 2>&1 || true
  rm -rf "$E2E_DIR"
}
trap e2e_cleanup EXIT

e2e_screen() { e2e_tmux capture-pane -p -t e2e; }

# Ends the tmux server and waits until it is gone, so that the next e2e_start gets a new one
# rather than the dying one ("server exited unexpectedly").
e2e_stop() {
  e2e_tmux kill-server >/dev/null 2>&1 || true
  local tries=50
  while ((tries-- > 0)) && [ -S "$E2E_SOCK" ] && e2e_tmux list-sessions >/dev/null 2>&1; do
    sleep 0.1
  done
  rm -f "$E2E_SOCK"
}

e2e_fail() {
  echo "FAIL: $*" >&2
  echo "---- screen ----" >&2
  e2e_screen >&2 || true
  echo "----------------" >&2
  exit 1
}

e2e_wait_for() {
  local pattern=$1 secs=$((${2:-10} * E2E_SLOW))
  local tries=$((secs * 10))
  while ((tries-- > 0)); do
    if e2e_screen | grep -Eq -- "$pattern"; then return 0; fi
    sleep 0.1
  done
  e2e_fail "waited ${secs}s for: $pattern"
}

e2e_wait_row() {
  local row=$1 pattern=$2 secs=$((${3:-10} * E2E_SLOW))
  local tries=$((secs * 10))
  while ((tries-- > 0)); do
    if e2e_screen | sed -n "${row}p" | grep -Eq -- "$pattern"; then return 0; fi
    sleep 0.1
  done
  e2e_fail "waited ${secs}s for row $row: $pattern"
}

e2e_start() {
  local cols=${1:-80} rows=${2:-25}
  e2e_tmux -f /dev/null new-session -d -x "$cols" -y "$rows" -s e2e -c "$E2E_WORK" \
    "env PS1='e2e\$ ' sh"
  e2e_tmux set-option -t e2e remain-on-exit on >/dev/null
  e2e_wait_for '^e2e\$' 5
}

e2e_run() {
  e2e_tmux send-keys -t e2e -l -- "$*; echo E2E_EXIT=\$?"
  e2e_tmux send-keys -t e2e Enter
}

e2e_keys() { e2e_tmux send-keys -t e2e "$@"; }

e2e_resize() { e2e_tmux resize-window -t e2e -x "$1" -y "$2"; }

e2e_expect_alt() {
  local want=$1 got
  got=$(e2e_tmux display-message -p -t e2e '#{alternate_on}')
  case "$want" in
    on) [ "$got" = 1 ] || e2e_fail "the program does not run on the alternate screen" ;;
    off) [ "$got" = 0 ] || e2e_fail "the alternate screen is still on" ;;
  esac
}

e2e_expect_sane_tty() {
  local out="$E2E_DIR/stty.txt"
  # The screen may hold an earlier E2E_EXIT=0: wait for this command's own mark.
  local mark="STTY_DONE_$RANDOM"
  e2e_tmux send-keys -t e2e -l -- "stty -a > '$out'; echo $mark=\$?"
  e2e_tmux send-keys -t e2e Enter
  e2e_wait_for "$mark=0" 5
  local mode
  for mode in icanon echo isig ixon icrnl; do
    grep -Eq -- "(^| )$mode( |$)" "$out" || e2e_fail "terminal left with -$mode: $(cat "$out")"
  done
}
