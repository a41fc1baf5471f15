#!/usr/bin/env bash
# Each manual page renders without a warning from man and groff, at 80 columns, and has the
# sections a reader looks for.
# man_pages.sh MANDIR
set -uo pipefail
dir=$1
failed=0
export LC_ALL=C.UTF-8 MANWIDTH=80
for page in zeph zephc zeph-board; do
  file=$dir/$page.1
  if [ ! -f "$file" ]; then echo "FAIL: $file missing" >&2; failed=1; continue; fi
  warnings=$(man --warnings -l "$file" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then echo "FAIL: $page.1: $warnings" >&2; failed=1; fi
  text=$(man -l "$file" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT "EXIT STATUS" EXAMPLES; do
    grep -q "^$section" <<<"$text" || { echo "FAIL: $page.1 has no $section" >&2; failed=1; }
  done
  # Rendered lines stay within the 80 columns the page was laid out for.
  long=$(awk 'length > 80' <<<"$text")
  [ -z "$long" ] || { echo "FAIL: $page.1: lines over 80 columns: $long" >&2; failed=1; }
done
# zeph's page names every variable the program reads.
zeph_text=$(man -l "$dir/zeph.1" 2>/dev/null)
for var in ZEPH_COM1 ZEPH_COM2 ZEPH_COM3 ZEPH_COM4 ZEPH_DATA ZEPH_LOADER ZEPH_LOADER_ARGS NO_COLOR ESCDELAY; do
  grep -q "$var" <<<"$zeph_text" || { echo "FAIL: zeph.1 does not name $var" >&2; failed=1; }
done
for file in BRIX.TAB BRIX48.TAB BRIX.HLP WORK.M35 .CFG; do
  grep -qF "$file" <<<"$zeph_text" || { echo "FAIL: zeph.1 does not name $file" >&2; failed=1; }
done
exit $failed
