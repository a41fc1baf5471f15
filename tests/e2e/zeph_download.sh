#!/usr/bin/env bash
# Run in zeph downloads a compiled example by protocol 2 over a pty to a board process, and
# the board receives exactly the protocol's bytes: the zero burst, the load command, every
# code byte after its request, the closing zeros and the start command.
#   zeph_download.sh ZEPH BOARD ZEPHC DATADIR
zeph=$(realpath "$1")
board=$(realpath "$2")
zephc=$(realpath "$3")
data=$(realpath "$4")
. "$(dirname "$0")/lib.sh"

cp "$data/BRIX.TAB" "$data/examples/LAUFLICHT.M35" "$E2E_WORK/"
(cd "$E2E_WORK" && "$zephc" -o expected.bin LAUFLICHT.M35 >/dev/null) || e2e_fail "zephc failed"
[ -s "$E2E_WORK/expected.bin" ] || e2e_fail "zephc wrote no code"

"$board" "$E2E_DIR/pty" "$E2E_DIR/board.log" &
board_pid=$!
trap 'kill $board_pid 2>/dev/null; wait $board_pid 2>/dev/null; e2e_cleanup' EXIT
for _ in $(seq 50); do [ -s "$E2E_DIR/pty" ] && break; sleep 0.1; done
pty=$(cat "$E2E_DIR/pty") || e2e_fail "the board process gave no pty"

e2e_start 80 25
e2e_run "ZEPH_COM2=$pty $zeph 2 LAUFLICHT.M35"
e2e_wait_row 2 'File.*Edit.*Compile.*Run' 20
# The start file opens in the editor; leave it if it does.
# A start file that exists opens the editor at once.
e2e_wait_for 'Zeile 1 ' 20
e2e_keys Escape
e2e_wait_row 2 'File.*Edit.*Compile.*Run' 10
# Compile from the Compile menu, then Run downloads what it made.
e2e_keys c
e2e_wait_for 'Save' 5
e2e_keys Enter
# The compile window carries the file's name: wait for it to open, then for it to close.
e2e_wait_for 'LAUFLICHT' 10
for _ in $(seq 200); do
  e2e_screen | grep -q 'LAUFLICHT' || break
  sleep 0.1
done
e2e_screen | grep -q 'LAUFLICHT' && e2e_fail "the compile did not end"
e2e_keys Escape
e2e_wait_row 2 'File.*Edit.*Compile.*Run' 10
e2e_keys r
# The download is done when the board has taken the start command (0x61 0x81 0x00).
for _ in $(seq 100); do
  tail -n 3 "$E2E_DIR/board.log" 2>/dev/null | tr -d '\n' | grep -q '618100$' && break
  sleep 0.1
done

{
  printf '00\n%.0s' $(seq 10)
  printf '60\n01\n00\n'
  od -An -v -tx1 "$E2E_WORK/expected.bin" | tr -s ' ' '\n' | grep -v '^$' | tr a-f A-F |
    sed 's/^/01\n/'
  printf '00\n00\n61\n81\n00\n'
} > "$E2E_DIR/expected.log"
if ! cmp -s "$E2E_DIR/expected.log" "$E2E_DIR/board.log"; then
  diff "$E2E_DIR/expected.log" "$E2E_DIR/board.log" | head -20 >&2
  e2e_fail "the board did not receive the protocol's bytes"
fi

e2e_wait_row 2 'File.*Edit.*Compile.*Run' 10
e2e_keys f
e2e_wait_for 'Quit' 5
e2e_keys q
e2e_wait_for 'y/n' 5
e2e_keys y
e2e_wait_for 'E2E_EXIT=0' 10
echo "test_download: ok ($(stat -c %s "$E2E_WORK/expected.bin") code bytes)"
