#!/usr/bin/env bash
# A board on another machine behind a network serial server, as the README shows it: here
# zeph-board's pty served on a TCP port of 127.0.0.1 by one socat (the server's side) and
# reached through a local pty made by another (the user's side). zeph downloads the echo
# example through both, and the Terminal shows the answers, in decimal and, after F2 twice,
# as characters.
#   remote_board.sh ZEPH ZEPH-BOARD DATADIR
zeph=$(realpath "$1")
board=$(realpath "$2")
data=$(realpath "$3")
. "$(dirname "$0")/lib.sh"

for tool in socat s51; do
  if ! command -v $tool >/dev/null; then
    echo "remote_board: skipped ($tool is not installed)"
    exit 0
  fi
done
cp "$data/examples/ECHO.M35" "$E2E_WORK/"

pids=()
stop_all() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  e2e_cleanup
}
trap stop_all EXIT

"$board" --no-panel >"$E2E_DIR/board.out" 2>"$E2E_DIR/board.err" &
pids+=($!)
for _ in $(seq 50); do [ -s "$E2E_DIR/board.out" ] && break; sleep 0.1; done
pty=$(head -n 1 "$E2E_DIR/board.out")
[ -n "$pty" ] || e2e_fail "zeph-board gave no pty: $(cat "$E2E_DIR/board.err")"

# The server's side: a free port on the loopback address, tried until one is taken.
port=
for _ in $(seq 20); do
  try=$((20000 + RANDOM % 20000))
  socat TCP-LISTEN:$try,bind=127.0.0.1,reuseaddr "$pty",raw,echo=0 2>"$E2E_DIR/server.err" &
  server=$!
  sleep 0.3
  if kill -0 "$server" 2>/dev/null; then port=$try; pids+=("$server"); break; fi
done
[ -n "$port" ] || e2e_fail "no free port for the server: $(cat "$E2E_DIR/server.err")"

# The user's side, as in the README.
socat pty,link="$E2E_DIR/brix",raw,echo=0 tcp:127.0.0.1:$port 2>"$E2E_DIR/client.err" &
pids+=($!)
for _ in $(seq 50); do [ -e "$E2E_DIR/brix" ] && break; sleep 0.1; done
[ -e "$E2E_DIR/brix" ] || e2e_fail "socat made no pty: $(cat "$E2E_DIR/client.err")"

menu='File.*Edit.*Compile.*Run'
e2e_start 80 25
e2e_run "ZEPH_COM2='$E2E_DIR/brix' ZEPH_DATA='$data' '$zeph' 2 ECHO.M35"
e2e_wait_row 2 "$menu" 20
e2e_wait_for 'Zeile 1 ' 20
e2e_keys Escape
e2e_wait_row 2 "$menu" 10
# The Terminal compiles and downloads first.
e2e_keys t
e2e_wait_for 'Bytes eingeben' 30
e2e_keys 6 5 Enter
e2e_wait_for '║66 +║' 10
e2e_keys F2 F2
e2e_wait_for 'F2: Zeichen' 5
e2e_keys 6 4 Enter
e2e_wait_for '║66 A +║' 10
e2e_keys Escape
e2e_wait_row 2 "$menu" 10
e2e_keys f
e2e_wait_for 'Quit' 5
e2e_keys q
e2e_wait_for 'y/n' 5
e2e_keys y
e2e_wait_for 'E2E_EXIT=0' 10
echo "remote_board: download and terminal through socat over 127.0.0.1:$port"
