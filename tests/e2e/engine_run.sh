#!/usr/bin/env bash
# The simulated board runs what zeph sends it: zeph as scripts/run.sh starts it (the examples,
# ZEPH_COM2=sim), in a terminal wide enough for the board panel. Compile and Run the running
# light: the panel shows P1 moving; the Terminal opens on it. Then the echo example: Run, and
# the Terminal's receive window shows the answers to the typed bytes.
#   engine_run.sh ZEPH DATADIR
zeph=$(realpath "$1")
data=$(realpath "$2")
. "$(dirname "$0")/lib.sh"

if ! command -v s51 >/dev/null; then
  echo "engine_run: skipped (s51 is not installed)"
  exit 0
fi
cp "$data"/examples/*.M35 "$E2E_WORK/"

menu='File.*Edit.*Compile.*Run'

# Starts zeph on a start file (the port word 2 first: a lone word is not taken as the start
# file), leaves the editor if it opens, and compiles from the Compile menu.
start_and_compile() {
  e2e_run "clear; ZEPH_COM2=sim ZEPH_DATA='$data' '$zeph' 2 $1"
  e2e_wait_row 2 "$menu" 20
  # A start file that exists opens the editor at once.
  e2e_wait_for 'Zeile 1 ' 20
  e2e_keys Escape
  e2e_wait_row 2 "$menu" 10
  e2e_keys c
  e2e_wait_for 'Save' 5
  e2e_keys Enter
  # The compile window carries the file's name; it closes when the compile is done. Wait for
  # it to open first, or a slow start reads as a compile already over.
  local name=${1%.M35}
  e2e_wait_for "$name" 10
  for _ in $(seq 200); do
    e2e_screen | grep -q "$name" || break
    sleep 0.1
  done
  e2e_screen | grep -q "$name" && e2e_fail "the compile of $1 did not end"
  e2e_keys Escape
  e2e_wait_row 2 "$menu" 10
}

quit_zeph() {
  e2e_wait_row 2 "$menu" 10
  e2e_keys f
  e2e_wait_for 'Quit' 5
  e2e_keys q
  e2e_wait_for 'y/n' 5
  e2e_keys y
  e2e_wait_for 'E2E_EXIT=0' 10
}

# The panel's P1 line, e.g. "P1  $04   4".
p1_value() { e2e_screen | grep -Eo 'P1  \$[0-9A-F]{2}' | head -1 | cut -c6-7; }

e2e_start 120 32
start_and_compile LAUFLICHT.M35
e2e_wait_for 'Board: Lader' 5
e2e_keys r
e2e_wait_for 'Board: Programm l.uft' 20
# A running light: one lit bit that moves on.
e2e_wait_for 'P1  \$(01|02|04|08|10|20|40|80)' 20
first=$(p1_value)
for _ in $(seq 100); do
  now=$(p1_value)
  [ -n "$now" ] && [ "$now" != "$first" ] && [ "$now" != FF ] && break
  sleep 0.1
done
[ "$now" != "$first" ] || e2e_fail "P1 stays at $first"
e2e_keys t
e2e_wait_for 'Bytes eingeben' 10
e2e_wait_for 'Empfangen' 5
e2e_keys Escape
quit_zeph

start_and_compile ECHO.M35
e2e_keys t
e2e_wait_for 'Bytes eingeben' 20
e2e_wait_for 'Board: Programm l.uft' 10
e2e_keys 6 5 Enter
e2e_wait_for '║66 +║' 10
e2e_keys 2 5 5 Enter
e2e_wait_for '║66 0 +║' 10
e2e_keys 9 Enter
e2e_wait_for '║66 0 10 +║' 10
e2e_keys Escape
quit_zeph
echo "engine_run: ok (running light P1 $first -> $now, echo 66 0 10)"
