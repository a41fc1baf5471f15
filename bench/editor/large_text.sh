#!/usr/bin/env bash
# Start-up and peak memory on a 10 MB source: zeph beside vim, nano and mcedit (installed from
# Debian by peers.sh, for the benchmark only). zeph gets the text with CR LF, the others with LF.
# The editors take turns, in a shuffled order each round, so that a busy moment of the machine
# falls on all alike; the figures are the least, median and most time over the rounds and the
# median peak memory. LARGE_TEXT_BEFORE=OTHER_ZEPH adds another build of zeph beside it;
# LARGE_TEXT_RAW=1 prints every run as well (on standard error).
# usage: large_text.sh BUILD_DIR [MEGABYTES [ROUNDS]]
set -euo pipefail
build=$(realpath "${1:-build/release}")
mb=${2:-10}
rounds=${3:-9}
b="$build/bench/editor/large_text_bench"
declare -A cmd
# A Down ends zeph's start banner at once and moves the cursor in the text it opened on.
cmd[zeph]="zeph|\\x1b[B|crlf|$build/src/shell/zeph COM2 TEXT"
if [[ -n "${LARGE_TEXT_BEFORE:-}" ]]; then
  cmd[zeph-before]="zeph-before|\\x1b[B|crlf|$(realpath "$LARGE_TEXT_BEFORE") COM2 TEXT"
fi
cmd[vim]="vim||lf|vim.nox -u NONE -i NONE -N TEXT"
cmd[nano]="nano||lf|nano --ignorercfiles TEXT"
cmd[mcedit]="mcedit||lf|mcedit TEXT"
names=("${!cmd[@]}")
out=$(mktemp)
trap '[[ -n "${LARGE_TEXT_RAW:-}" ]] && cat "$out" >&2; rm -f "$out"' EXIT
for ((r = 0; r < rounds; ++r)); do
  for n in $(printf '%s\n' "${names[@]}" | shuf); do
    IFS='|' read -r name keys end line <<<"${cmd[$n]}"
    # shellcheck disable=SC2086
    "$b" "$name" "$mb" "$keys" "$end" $line >>"$out"
  done
done
order="zeph-before zeph vim nano mcedit"
printf '%s MB text, %d rounds: start to settled screen (least / median / most), peak memory (median)\n' "$mb" "$rounds"
for n in $order; do
  [[ -n "${cmd[$n]:-}" ]] || continue
  awk -v n="$n" -v mb="$mb" '$1 == n { t[++c] = $9; m[c] = $13 }
    function median(a, c,   i, j, x) {
      for (i = 2; i <= c; ++i) { x = a[i]; for (j = i - 1; j > 0 && a[j] > x; --j) a[j + 1] = a[j]; a[j + 1] = x }
      return c % 2 ? a[(c + 1) / 2] : (a[c / 2] + a[c / 2 + 1]) / 2
    }
    END { mm = median(m, c); md = median(t, c)
          printf "%-12s %7.1f / %7.1f / %7.1f ms   %6.1f MB (%.2f x the text)\n", n, t[1], md, t[c], mm, mm / mb }' "$out"
done
