#!/usr/bin/env bash
# zeph ended from outside by SIGTERM or SIGHUP: it dies by that signal, and the terminal is
# back as the shell had it (primary screen, cooked mode, no mouse reports).
zeph=$(realpath "$1")
. "$(dirname "$0")/lib.sh"

e2e_start 80 25
shell_pid=$(e2e_tmux display-message -p -t e2e '#{pane_pid}')
for sig in TERM HUP; do
  e2e_tmux send-keys -t e2e -l -- "clear; $zeph; echo E2E_$sig=\$?"
  e2e_tmux send-keys -t e2e Enter
  e2e_wait_row 2 'File.*Options' 20
  e2e_expect_alt on
  zeph_pid=$(cat "/proc/$shell_pid/task/$shell_pid/children" | awk '{print $1}')
  [ -n "$zeph_pid" ] || e2e_fail "cannot find the zeph process"
  kill -s "$sig" "$zeph_pid"
  # 128 + the signal number: killed by the signal, not a normal exit.
  e2e_wait_for "E2E_$sig=$((128 + $(kill -l "$sig")))" 10
  e2e_expect_alt off
  e2e_expect_sane_tty
done
echo "zeph_signals: ok"
