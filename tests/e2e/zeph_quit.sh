#!/usr/bin/env bash
# zeph in an 80 x 25 terminal: the menu bar appears after the banner, File opens, Quit
# answered y ends the program with status 0, and the shell is back in cooked mode.
zeph=$(realpath "$1")
. "$(dirname "$0")/lib.sh"

e2e_start 80 25
e2e_run "$zeph"
e2e_wait_row 2 'File.*Edit.*Compile.*Run.*Terminal.*Hexedit.*Options' 20
e2e_expect_alt on
e2e_keys Enter
e2e_wait_for 'Quit' 5
e2e_keys q
e2e_wait_for 'y/n' 5
e2e_keys y
e2e_wait_for 'E2E_EXIT=0' 10
e2e_expect_alt off
e2e_expect_sane_tty
echo "zeph_quit: ok"
