#!/usr/bin/env bash
# zeph started on a FIFO (`mkfifo FIFO.M35; zeph 2 FIFO`): the banner comes, a box says the
# start file is no regular file, and after a key the menu bar answers; nothing waits for a
# writer that never comes.
zeph=$(realpath "$1")
. "$(dirname "$0")/lib.sh"

mkfifo "$E2E_WORK/FIFO.M35"
e2e_start 80 25
e2e_run "$zeph 2 FIFO"
e2e_wait_for 'Entwicklungssystem' 10
e2e_wait_for 'Nicht geladen: FIFO.M35' 20
e2e_wait_for 'Keine gewöhnliche Datei' 5
e2e_keys Space
e2e_wait_row 2 'File.*Edit.*Compile.*Run.*Terminal.*Hexedit.*Options' 10
e2e_keys Enter
e2e_wait_for 'Quit' 5
e2e_keys q
e2e_wait_for 'y/n' 5
e2e_keys y
e2e_wait_for 'E2E_EXIT=0' 10
[ -p "$E2E_WORK/FIFO.M35" ] || e2e_fail "the FIFO is gone"
e2e_expect_sane_tty
echo "zeph_fifo_start: ok"
