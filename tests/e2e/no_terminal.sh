#!/usr/bin/env bash
# Without a terminal on standard input or output, zeph says so and ends with status 2.
set -uo pipefail
zeph=$(realpath "$1")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for redirect in "</dev/null" ">$dir/out"; do
  status=0
  (cd "$dir" && eval "\"$zeph\" $redirect" 2>"$dir/err") || status=$?
  if [ "$status" != 2 ]; then
    echo "FAIL: zeph $redirect ended with $status, not 2" >&2
    exit 1
  fi
  if ! grep -q 'Terminal' "$dir/err"; then
    echo "FAIL: zeph $redirect gave no message: $(cat "$dir/err")" >&2
    exit 1
  fi
done
echo "no_terminal: ok"
