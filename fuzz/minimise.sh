#!/usr/bin/env bash
# Shrinks each corpus in fuzz/corpus to the inputs that keep its coverage (libFuzzer's
# set-cover merge into an empty directory), after fuzz/run.sh built the targets. Inputs with a name of their own (a
# seed, a case once found) always stay; only the fuzzer's hash-named ones may go.
# minimise.sh [FORMAT...]   (default: every format)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$top/build/fuzz}
# The targets work in a scratch directory of their own: every name they get is absolute.
mkdir -p "$build/logs"
build=$(cd "$build" && pwd)
if (( $# )); then formats=("$@"); else formats=(compiler table source help config codefile decoder editor program); fi
export TMPDIR=$build/tmp
mkdir -p "$TMPDIR"
for f in "${formats[@]}"; do
  corpus=$top/fuzz/corpus/$f
  kept=$build/minimised/$f
  rm -rf "$kept"
  mkdir -p "$kept"
  # The named inputs first, so that the merge counts what they cover and keeps them all.
  find "$corpus" -maxdepth 1 -type f -regextype posix-extended ! -regex '.*/[0-9a-f]{40}' -exec cp {} "$kept/" \;
  "$build/fuzz/${f}_fuzz" -set_cover_merge=1 -timeout=10 "$kept" "$corpus" >"$build/logs/$f.minimise.log" 2>&1
  before=$(find "$corpus" -type f | wc -l)
  rm -rf "$corpus"
  mv "$kept" "$corpus"
  printf '%-9s %6s -> %6s inputs, %s\n' "$f" "$before" "$(find "$corpus" -type f | wc -l)" "$(du -sh --apparent-size "$corpus" | cut -f1)"
done
rm -rf "$TMPDIR"
