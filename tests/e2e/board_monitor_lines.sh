#!/usr/bin/env bash
# zeph and zeph-board's line mode together: zeph downloads the echo example over the pty and
# opens its Terminal; a breakpoint set through the line mode stops the program after it took
# a byte, while the Terminal stays usable; the line mode runs it on and the answer arrives. A
# new download from zeph (its reset and start) ends a stop and keeps the breakpoint, which
# stops the program again.
#   board_monitor_lines.sh ZEPH ZEPH-BOARD DATADIR
zeph=$(realpath "$1")
board=$(realpath "$2")
data=$(realpath "$3")
. "$(dirname "$0")/lib.sh"

if ! command -v s51 >/dev/null; then
  echo "board_monitor_lines: skipped (s51 is not installed)"
  exit 0
fi
cp "$data/examples/ECHO.M35" "$E2E_WORK/"

mkfifo "$E2E_DIR/commands"
"$board" --monitor <"$E2E_DIR/commands" >"$E2E_DIR/answers" 2>"$E2E_DIR/board.err" &
board_pid=$!
exec 3>"$E2E_DIR/commands"
stop_all() {
  exec 3>&- || true
  kill "$board_pid" 2>/dev/null || true
  wait "$board_pid" 2>/dev/null || true
  e2e_cleanup
}
trap stop_all EXIT

answers=0  # lines of the answers file already looked at
# ask LINE REGEX [SECS]: sends LINE and waits for an answer line matching REGEX after the
# lines seen so far.
ask() {
  echo "$1" >&3
  expect_answer "$2" "${3:-10}" "$1"
}
expect_answer() {
  local pattern=$1 secs=$((${2:-10} * E2E_SLOW)) what=${3:-event}
  local tries=$((secs * 10)) n
  while ((tries-- > 0)); do
    n=$(tail -n +"$((answers + 1))" "$E2E_DIR/answers" | grep -nE -- "$pattern" | head -n 1 | cut -d: -f1 || true)
    if [ -n "$n" ]; then
      answers=$((answers + n))
      return 0
    fi
    sleep 0.1
  done
  echo "---- answers ----" >&2
  cat "$E2E_DIR/answers" >&2
  e2e_fail "$what: no answer matching $pattern"
}

for _ in $(seq 50); do [ -s "$E2E_DIR/answers" ] && break; sleep 0.1; done
pty=$(head -n 1 "$E2E_DIR/answers")
[ -n "$pty" ] || e2e_fail "zeph-board gave no pty: $(cat "$E2E_DIR/board.err")"
answers=1

# EMPFANGE leaves the byte in A; ERHOEHE (INC A) is at 816A.
ask "break 816A" '^ok break 816A$'

menu='File.*Edit.*Compile.*Run'
e2e_start 80 25
e2e_run "ZEPH_COM2='$pty' ZEPH_DATA='$data' '$zeph' 2 ECHO.M35"
e2e_wait_row 2 "$menu" 20
e2e_wait_for 'Zeile 1 ' 20
e2e_keys Escape
e2e_wait_row 2 "$menu" 10
# The Terminal compiles and downloads first.
e2e_keys t
e2e_wait_for 'Bytes eingeben' 30
ask "wait 0" '^running$'
e2e_keys 6 5 Enter
expect_answer '^break 816A$' 10
ask "regs" '^regs A=41 .* PC=816A$'
# Stopped: no answer, but the Terminal takes the next byte.
e2e_keys 6 6 Enter
e2e_wait_for '66' 5
if e2e_screen | grep -q '║66 +║'; then e2e_fail "the stopped program answered"; fi
ask "run" '^ok running$'
# The program takes the first byte's answer out, then stops at the second byte.
e2e_wait_for '║66 +║' 10
expect_answer '^break 816A$' 10
ask "run" '^ok running$'
e2e_wait_for '║66 67 +║' 10

# Stopped once more, then Run downloads again: zeph resets the board, loads and starts; the
# stop is over and the breakpoint still there.
e2e_keys 7 0 Enter
expect_answer '^break 816A$' 10
ask "wait 0" '^stop 816A '
e2e_keys Escape
e2e_wait_row 2 "$menu" 10
e2e_keys r
# Until the download has started the program again.
for _ in $(seq $((100 * E2E_SLOW))); do
  echo "wait 0" >&3
  sleep 0.1
  tail -n 1 "$E2E_DIR/answers" | grep -q '^running$' && break
done
ask "wait 0" '^running$'
ask "breaks" '^breaks 816A$'
e2e_wait_row 2 "$menu" 10
e2e_keys t
e2e_wait_for 'Bytes eingeben' 30
e2e_keys 6 5 Enter
expect_answer '^break 816A$' 10
ask "regs" '^regs A=41 '
ask "run" '^ok running$'
e2e_wait_for '║66 +║' 10

e2e_keys Escape
e2e_wait_row 2 "$menu" 10
e2e_keys f
e2e_wait_for 'Quit' 5
e2e_keys q
e2e_wait_for 'y/n' 5
e2e_keys y
e2e_wait_for 'E2E_EXIT=0' 10
ask "quit" '^ok quit$'
echo "board_monitor_lines: breakpoint with the Terminal open, run on, a new download keeps it"
