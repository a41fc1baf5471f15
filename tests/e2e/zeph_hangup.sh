#!/usr/bin/env bash
# zeph ended from outside while the editor is open on text that was never saved: on SIGHUP and
# SIGTERM the text, with the line being typed, is in the work file; zeph dies by the signal and
# the terminal is back as the shell had it. When the terminal window itself is closed the text
# is in the work file too.
zeph=$(realpath "$1")
. "$(dirname "$0")/lib.sh"

printf 'abc\r\ndef' > "$E2E_WORK/prog.M35"

e2e_start 80 25
shell_pid=$(e2e_tmux display-message -p -t e2e '#{pane_pid}')
for sig in HUP TERM; do
  rm -f "$E2E_WORK/WORK.M35"
  e2e_tmux send-keys -t e2e -l -- "clear; $zeph 2 prog.M35; echo E2E_$sig=\$?"
  e2e_tmux send-keys -t e2e Enter
  # A start file that exists opens the editor at once.
  e2e_wait_row 5 'Zeile 1 +Spalte 1 ' 20
  e2e_keys Down
  e2e_tmux send-keys -t e2e -l "$sig "
  e2e_wait_row 7 "$sig def" 5
  zeph_pid=$(awk '{print $1}' "/proc/$shell_pid/task/$shell_pid/children")
  [ -n "$zeph_pid" ] || e2e_fail "cannot find the zeph process"
  kill -s "$sig" "$zeph_pid"
  e2e_wait_for "E2E_$sig=$((128 + $(kill -l "$sig")))" 10
  e2e_expect_alt off
  e2e_expect_sane_tty
  [ -f "$E2E_WORK/WORK.M35" ] || e2e_fail "$sig: no work file"
  printf 'abc\r\n%s def' "$sig" > "$E2E_DIR/expected"
  cmp "$E2E_DIR/expected" "$E2E_WORK/WORK.M35" ||
    e2e_fail "$sig: WORK.M35 differs: $(od -c "$E2E_WORK/WORK.M35" | head -3)"
  [ "$(od -An -c "$E2E_WORK/prog.M35" | tr -d ' \n')" = 'abc\r\ndef' ] || e2e_fail "$sig: prog.M35 was changed"
done
# The terminal itself goes away (its window is closed): the same.
rm -f "$E2E_WORK/WORK.M35"
e2e_tmux new-window -d -t e2e -n gone -c "$E2E_WORK" "$zeph 2 prog.M35"
tries=$((200 * E2E_SLOW))
until e2e_tmux capture-pane -p -t e2e:gone | sed -n 5p | grep -Eq 'Zeile 1 +Spalte 1 '; do
  ((tries-- > 0)) || e2e_fail "zeph did not open the editor in the second window"
  sleep 0.1
done
e2e_tmux send-keys -t e2e:gone Down
e2e_tmux send-keys -t e2e:gone -l "GONE "
tries=$((50 * E2E_SLOW))
until e2e_tmux capture-pane -p -t e2e:gone | sed -n 7p | grep -q 'GONE def'; do
  ((tries-- > 0)) || e2e_fail "the typed text did not show in the second window"
  sleep 0.1
done
e2e_tmux kill-window -t e2e:gone
printf 'abc\r\nGONE def' > "$E2E_DIR/expected"
tries=$((100 * E2E_SLOW))
until cmp -s "$E2E_DIR/expected" "$E2E_WORK/WORK.M35"; do
  ((tries-- > 0)) || e2e_fail "closed terminal: WORK.M35 does not hold the text"
  sleep 0.1
done
echo "zeph_hangup: ok"
