#!/usr/bin/env bash
# The mouse drives zeph through the timer tick: motion down on the menu bar opens the File
# pull-down (a Down key), the right button closes it (Esc), the left button opens it (Enter).
zeph=$(realpath "$1")
. "$(dirname "$0")/lib.sh"

mouse() { e2e_tmux send-keys -t e2e -l "$1"; }

e2e_start 80 25
e2e_run "$zeph"
e2e_wait_row 2 'File.*Options' 20
# Four rows down: 24 mickeys, more than the menus' step of 20.
mouse $'\e[<35;40;10M\e[<35;40;14M'
e2e_wait_for 'Quit' 5
mouse $'\e[<2;40;14M\e[<2;40;14m'
tries=50
while e2e_screen | grep -q 'Quit'; do
  ((tries-- > 0)) || e2e_fail "the right button did not close the pull-down"
  sleep 0.1
done
mouse $'\e[<0;40;14M\e[<0;40;14m'
e2e_wait_for 'Quit' 5
e2e_keys q
e2e_wait_for 'y/n' 5
e2e_keys y
e2e_wait_for 'E2E_EXIT=0' 10
echo "zeph_mouse: ok"
