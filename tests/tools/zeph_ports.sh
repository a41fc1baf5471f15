#!/usr/bin/env bash
# zeph --ports on a scratch device root: a pty behind a ttyUSB name with a by-id link, as a
# plugged-in adapter looks, listed with its by-id name, and COM2 mapped to it; plain lines in
# UTF-8 on standard output, status 0, without a terminal.
#   zeph_ports.sh ZEPH ZEPH-BOARD
set -euo pipefail
zeph=$1 board=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zeph-ports.XXXXXX")
trap 'kill "$holder" 2>/dev/null || true; rm -rf "$scratch"' EXIT
# A pty that stays open while the check runs (the simulated board's): its path stands for
# the adapter.
"$board" --no-panel >"$scratch/pty" &
holder=$!
for _ in $(seq 50); do [ -s "$scratch/pty" ] && break; sleep 0.1; done
pty=$(head -n 1 "$scratch/pty")
[ -n "$pty" ] || { echo "FAIL: no pty" >&2; exit 1; }
mkdir -p "$scratch/dev/serial/by-id"
ln -s "$pty" "$scratch/dev/ttyUSB0"
id=usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0
ln -s ../../ttyUSB0 "$scratch/dev/serial/by-id/$id"
out=$(ZEPH_DEVICE_ROOT="$scratch/dev" ZEPH_COM2="$scratch/dev/ttyUSB0" ZEPH_COM1=none \
      ZEPH_COM3=none ZEPH_COM4=none "$zeph" --ports </dev/null 2>"$scratch/err")
expected="COM1: keine Schnittstelle (ZEPH_COM1=none)
COM2: $scratch/dev/ttyUSB0 ($id) (ZEPH_COM2), UART antwortet
COM3: keine Schnittstelle (ZEPH_COM3=none)
COM4: keine Schnittstelle (ZEPH_COM4=none)
Serielle Geräte in $scratch/dev:
  $scratch/dev/ttyUSB0 ($id), UART antwortet"
if [ "$out" != "$expected" ]; then
  echo "FAIL: zeph --ports printed:" >&2
  diff <(echo "$expected") <(echo "$out") >&2 || true
  exit 1
fi
[ -s "$scratch/err" ] && { echo "FAIL: standard error: $(cat "$scratch/err")" >&2; exit 1; }
echo "zeph --ports: lists the adapter"
