#!/usr/bin/env bash
# zeph-board's full-screen monitor at 80 x 25: the lamps of P1 and P3, a program that copies
# P3 to P1 loaded through the pty, a mouse click on a P3 lamp and digit keys that move the P1
# lamp, stop and steps that move the PC mark to the next instruction each, a breakpoint
# reached; the 8048 copying P1 to P2, a click on P1 and on T0, stop and steps; and the
# terminal back as the shell had it after q (at once, even while a step over still runs), after
# SIGTERM and after a fatal signal.
#   board_monitor.sh ZEPH-BOARD
board=$(realpath "$1")
. "$(dirname "$0")/lib.sh"

if ! command -v s51 >/dev/null; then
  echo "board_monitor: skipped (s51 is not installed)"
  exit 0
fi

# The program at 8100H: MOV A,P3; MOV P1,A; SJMP back. Sent as the board's loader takes it:
# load from 8100H, one 01 before each byte, 00 at the end, then start at 8100H.
load_copy_program() {
  printf '\x60\x81\x00\x01\xE5\x01\xB0\x01\xF5\x01\x90\x01\x80\x01\xFA\x00\x61\x81\x00' \
    >"$E2E_DIR/brix"
}

# The PC's line in the code column, marked with > (nothing else on those rows has one).
pc_line() { e2e_screen | sed -n '2,15p' | grep -oE '>[0-9A-F]{4} .*' || true; }
# step_through TEXT1 TEXT2 ...: the code is a loop of these instructions; each s moves the PC
# mark from one to the next.
step_through() {
  local texts=("$@") i n=$#
  # The mark where the title says the program stands (a frame may be caught half drawn).
  local before pc tries=$((50 * E2E_SLOW))
  until pc=$(e2e_screen | sed -n 1p | grep -oE 'steht bei [0-9A-F]{4}' | cut -d' ' -f3) &&
    before=$(pc_line) && [ -n "$pc" ] && [ "${before:1:4}" = "$pc" ]; do
    ((tries-- > 0)) || e2e_fail "no PC mark in the code at the stop's address"
    sleep 0.1
  done
  for ((i = 0; i < n; i++)); do grep -qiF -- "${texts[i]}" <<<"$before" && break; done
  ((i < n)) || e2e_fail "the PC is on none of the loop's instructions: $before"
  local step
  for ((step = 1; step <= n; step++)); do
    local next=${texts[(i + step) % n]} tries=$((50 * E2E_SLOW))
    e2e_keys s
    until pc_line | grep -qiF -- "$next"; do
      ((tries-- > 0)) || e2e_fail "step $step: the PC is not at '$next'"
      sleep 0.1
    done
  done
}

e2e_start 80 25
shell_pid=$(e2e_tmux display-message -p -t e2e '#{pane_pid}')
e2e_run "clear; '$board' --8051 --link '$E2E_DIR/brix'"
e2e_wait_row 1 '^/dev/pts/[0-9]+  8051  Lader wartet' 20
e2e_expect_alt on
e2e_wait_row 3 '^P1  \$FF ●●●●●●●●'
e2e_wait_row 4 '^P3  \$FF ●●●●●●●●'
e2e_wait_row 25 'q Ende'
load_copy_program
e2e_wait_row 1 'Programm läuft' 20
e2e_wait_row 21 '^zum Board .*61 81 00'

# A click on the lamp of P3.2 (row 4, column 14 of the terminal) pulls the pin low; the
# program copies it to P1.
e2e_tmux send-keys -t e2e -l $'\e[<0;14;4M\e[<0;14;4m'
e2e_wait_row 4 '^P3  \$FB ●●●●●▼●●'
e2e_wait_row 3 '^P1  \$FB ●●●●●○●●' 10
# The click chose P3 for the digit keys too: 2 lets pin 2 go again, 7 pulls pin 7; Tab
# goes on to the next port, P1, and back.
e2e_keys 2 7 Tab Tab
e2e_wait_row 4 '^P3  \$7F ▼●●●●●●●'
e2e_wait_row 3 '^P1  \$7F ○●●●●●●●' 10
e2e_keys Tab 0
e2e_wait_row 3 '^P1  \$7E ○●●●●●●▼'
e2e_keys 0
e2e_wait_row 3 '^P1  \$7F ○●●●●●●●'

# Stopped, the code shows the PC; each step moves the mark to the next instruction of the loop.
e2e_keys r
e2e_wait_row 1 'Programm steht bei 810[024]' 20
step_through "MOV A,P3" "MOV P1,A" "SJMP"
# A breakpoint at a typed address, reached when running on.
e2e_keys h 8 1 0 2 Enter
e2e_wait_row 20 '^Haltepunkte: 8102'
e2e_keys r
e2e_wait_row 23 '^Haltepunkt 8102 erreicht' 20
e2e_wait_row 1 'Programm steht bei 8102'

e2e_keys q
e2e_wait_for 'E2E_EXIT=0' 10
e2e_expect_alt off
e2e_expect_sane_tty

# The 8048 at 0000H: IN A,P1; OUTL P2,A; JMP 0000H.
e2e_run "clear; '$board' --8048 --link '$E2E_DIR/brix48'"
e2e_wait_row 1 '8048  Lader wartet' 20
e2e_wait_row 6 '^T0 ▼ T1 ▼ INT ●'
printf '\x60\x00\x00\x01\x09\x01\x3A\x01\x04\x01\x00\x00\x61\x00\x00' >"$E2E_DIR/brix48"
e2e_wait_row 1 'Programm läuft' 20
e2e_tmux send-keys -t e2e -l $'\e[<0;16;3M\e[<0;16;3m'
e2e_wait_row 3 '^P1  \$FE ●●●●●●●▼'
e2e_wait_row 4 '^P2  \$FE ●●●●●●●○' 10
e2e_tmux send-keys -t e2e -l $'\e[<0;4;6M\e[<0;4;6m'
e2e_wait_row 6 '^T0 ● T1 ▼ INT ●'
e2e_keys r
e2e_wait_row 1 'Programm steht bei 000[0-2]' 10
step_through "in a,p1" "outl p2,a" "jmp 0000"
e2e_keys r
e2e_wait_row 1 'Programm läuft' 10
e2e_keys q
e2e_wait_for 'E2E_EXIT=0' 10
e2e_expect_alt off

# Quit while the debugger is busy: a step over a call that never returns (NOP; LCALL 8106H;
# SJMP 8100H; at 8106H SJMP $) keeps s51 going for seconds, but the terminal is back at once.
e2e_run "clear; '$board' --8051 --link '$E2E_DIR/brix'"
e2e_wait_row 1 'Lader wartet' 20
e2e_keys h 8 1 0 1 Enter
e2e_wait_row 20 '^Haltepunkte: 8101'
printf '\x60\x81\x00\x01\x00\x01\x12\x01\x81\x01\x06\x01\x80\x01\xFA\x01\x80\x01\xFE\x00\x61\x81\x00' \
  >"$E2E_DIR/brix"
e2e_wait_row 1 'Programm steht bei 8101' 20
e2e_keys n
sleep 1  # the step is under way, not still queued
e2e_keys q
tries=$((30 * E2E_SLOW))
until [ "$(e2e_tmux display-message -p -t e2e '#{alternate_on}')" = 0 ]; do
  ((tries-- > 0)) || e2e_fail "the terminal is not back while the step over still runs"
  sleep 0.1
done
e2e_wait_for 'E2E_EXIT=0' 30
e2e_expect_sane_tty

# Ended from outside: the board stops in order and puts the terminal back.
e2e_run "clear; '$board' --8051"
e2e_wait_row 1 'Lader wartet' 20
board_pid=$(awk '{print $1}' "/proc/$shell_pid/task/$shell_pid/children")
[ -n "$board_pid" ] || e2e_fail "cannot find the zeph-board process"
kill -s TERM "$board_pid"
e2e_wait_for 'E2E_EXIT=0' 10
e2e_expect_alt off
e2e_expect_sane_tty
# A fatal signal: the terminal is put back before the process dies.
e2e_run "clear; '$board' --8051"
e2e_wait_row 1 'Lader wartet' 20
board_pid=$(awk '{print $1}' "/proc/$shell_pid/task/$shell_pid/children")
[ -n "$board_pid" ] || e2e_fail "cannot find the zeph-board process"
kill -s SEGV "$board_pid"
e2e_wait_for 'E2E_EXIT=[1-9]' 10
e2e_expect_alt off
e2e_expect_sane_tty
echo "board_monitor: ok"
