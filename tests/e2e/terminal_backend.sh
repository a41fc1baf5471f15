#!/usr/bin/env bash
# The terminal backend alone (a small demo program on it) in tmux: colours and glyphs, keys
# that must not become signals, the request to enlarge a small terminal and the redraw
# after it, the panel beside the screen, and the shell back in order afterwards.
demo=$(realpath "$1")
. "$(dirname "$0")/lib.sh"

e2e_start 100 25
e2e_run "$demo"
e2e_wait_row 2 'Demo  Grüße  äöüÄÖÜ' 5
e2e_wait_row 1 '╔═+╗ +Board'
e2e_wait_row 2 '║ +● lamp'
e2e_expect_alt on
# Mouse reports: 4 columns and 2 rows of motion (3 and 6 mickeys a cell), one press each.
e2e_tmux send-keys -t e2e -l $'\e[<35;10;10M\e[<35;14;12M\e[<0;14;12M\e[<0;14;12m\e[<2;14;12M'
e2e_wait_row 6 'mouse 12 12  left 1 right 1'
# ^C, ^S, ^Q, ^Z and ^\ reach the program as keys (their codes show on row 7).
e2e_keys C-c C-s C-q C-z 'C-\'
e2e_wait_row 7 '03:00 13:00 11:00 1A:00 1C:00'
e2e_keys Up C-Right End F1 BSpace 'ö'
e2e_wait_row 7 '00:48 00:74 00:4F 00:3B 08:0E 94:00'
e2e_resize 79 25
e2e_wait_row 1 'Bitte das Terminal auf mindestens 80 x 25 Zeichen vergrößern \(jetzt 79 x 25\)'
e2e_resize 60 20
e2e_wait_row 1 'Bitte auf 80 x 25 vergrößern \(jetzt 60 x 20\)'
e2e_resize 80 25
e2e_wait_row 2 'Demo  Grüße'
e2e_keys q
e2e_wait_for 'E2E_EXIT=0' 5
e2e_expect_alt off
e2e_expect_sane_tty
# Without any locale in the environment the glyphs still go out as UTF-8.
e2e_run "clear; env -u LANG -u LC_ALL -u LC_CTYPE $demo"
e2e_wait_row 2 '║  Demo  Grüße  äöüÄÖÜ'
e2e_keys q
e2e_wait_for 'E2E_EXIT=0' 5
echo "terminal_backend: ok"
