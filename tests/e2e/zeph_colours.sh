#!/usr/bin/env bash
# The colour scheme follows the terminal: in colour the bar is light grey on blue with the
# highlight black on light grey; with NO_COLOR set the monochrome scheme shows the highlight
# in reverse video and no colour at all.
zeph=$(realpath "$1")
. "$(dirname "$0")/lib.sh"

bar() { e2e_tmux capture-pane -p -e -t e2e | sed -n 2p; }
quit() {
  e2e_keys Enter
  e2e_wait_for 'Quit' 5
  e2e_keys q
  e2e_wait_for 'y/n' 5
  e2e_keys y
  e2e_wait_for "$1" 10
}

e2e_start 80 25
e2e_run "$zeph"
e2e_wait_row 2 'File.*Options' 20
row=$(bar)
grep -q $'\e\\[44m' <<<"$row" || e2e_fail "no blue background on the bar: $(cat -v <<<"$row")"
grep -q $'\e\\[47m' <<<"$row" || e2e_fail "no light grey highlight on the bar: $(cat -v <<<"$row")"
quit 'E2E_EXIT=0'

e2e_run "clear; NO_COLOR=1 $zeph"
e2e_wait_row 2 'File.*Options' 20
row=$(bar)
grep -Eq $'\e\\[([0-9]*;)*7m.*File' <<<"$row" || e2e_fail "highlight not in reverse video: $(cat -v <<<"$row")"
if grep -Eq $'\e\\[([0-9;]*;)?(3[0-7]|4[0-7]|9[0-7]|10[0-7])m' <<<"$row"; then
  e2e_fail "colours with NO_COLOR set: $(cat -v <<<"$row")"
fi
quit 'E2E_EXIT=0'
echo "zeph_colours: ok"
