#!/usr/bin/env bash
# zeph --help and --version answer on standard output and end with status 0, without a
# terminal, as zephc does.
set -uo pipefail
zeph=$(realpath "$1")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
(cd "$dir" && "$zeph" --help </dev/null >"$dir/help" 2>"$dir/err") || fail "zeph --help ended with $?"
grep -q '^Aufruf: zeph' "$dir/help" || fail "zeph --help printed: $(cat "$dir/help")"
(cd "$dir" && "$zeph" --version </dev/null >"$dir/version" 2>"$dir/err") || fail "zeph --version ended with $?"
grep -Eq '^zeph [0-9]+\.[0-9]+' "$dir/version" || fail "zeph --version printed: $(cat "$dir/version")"
[ -z "$(ls -A "$dir" | grep -v -e help -e version -e err)" ] || fail "zeph wrote files: $(ls "$dir")"
echo "zeph_help: ok"
