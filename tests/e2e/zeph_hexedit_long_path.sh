#!/usr/bin/env bash
# Hexedit in a real terminal: a code file loaded from a directory whose path is longer than the
# name field is proposed by Save under its whole name below the current directory, the field
# shows the end of it, and three saves under edited names make three files next to it. Nothing
# is written under a cut name elsewhere.
zeph=$(realpath "$1")
. "$(dirname "$0")/lib.sh"

deep="code_files_of_the_blinking_lights"
mkdir -p "$E2E_WORK/$deep"
for i in $(seq 100); do printf '\063'; done > "$E2E_WORK/$deep/CODE.BIN"

e2e_start 80 25
e2e_run "$zeph"
e2e_wait_row 2 'File.*Edit.*Compile.*Run.*Terminal.*Hexedit.*Options' 20
e2e_keys h
e2e_wait_for 'Load' 5
e2e_keys l
# The file box: ../ and the directory, then inside ../ and the file.
e2e_wait_for "code_files_o~/" 5
e2e_keys Right Enter
e2e_wait_for 'CODE +\.BIN' 5
e2e_keys Right Enter
e2e_wait_for 'geladen' 5
# The key that ends the Load window is the pull-down's next input: s runs Save.
expect="CODE"
for d in 1 2 3; do
  e2e_keys s
  e2e_wait_for "Dateiname: .*_lights/$expect\\.BIN" 5
  e2e_keys Left Left Left Left
  e2e_tmux send-keys -t e2e -l "$d"
  expect="$expect$d"
  e2e_keys Enter
  tries=$((50 * E2E_SLOW))
  until [ -f "$E2E_WORK/$deep/$expect.BIN" ]; do
    ((tries-- > 0)) || e2e_fail "no $deep/$expect.BIN"
    sleep 0.1
  done
  e2e_wait_for 'Save' 5
done
got=$(cd "$E2E_WORK/$deep" && ls | tr '\n' ' ')
[ "$got" = "CODE.BIN CODE1.BIN CODE12.BIN CODE123.BIN " ] || e2e_fail "the directory holds: $got"
got=$(cd "$E2E_WORK" && ls -A | tr '\n' ' ')
[ "$got" = "$deep " ] || e2e_fail "the working directory holds: $got"
cmp -s "$E2E_WORK/$deep/CODE.BIN" "$E2E_WORK/$deep/CODE123.BIN" ||
  e2e_fail "CODE123.BIN does not hold the loaded code"
e2e_keys Escape
e2e_wait_row 2 'File.*Edit' 5
e2e_keys f
e2e_wait_for 'Quit' 5
e2e_keys q
e2e_wait_for 'y/n' 5
e2e_keys y
e2e_wait_for 'E2E_EXIT=0' 10
echo "zeph_hexedit_long_path: ok"
