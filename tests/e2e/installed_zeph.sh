#!/usr/bin/env bash
# zeph unpacked from the package into a scratch root, started in a directory without data
# files, compiles with the command table beside it: the table there has an extra command
# (PAKETPROBE, code A5 5A) that no other table knows.
#   installed_zeph.sh ROOT
root=$(realpath "$1")
. "$(dirname "$0")/lib.sh"
grep -q '^PAKETPROBE ' "$root/usr/share/zeph/BRIX.TAB" || e2e_fail "the scratch root's table has no probe command"
printf 'PAKETPROBE\r\nENDE\r\n' >"$E2E_WORK/PROBE.M35"
e2e_start 80 25
e2e_run "env -u ZEPH_DATA ZEPH_COM2=none $root/usr/bin/zeph 2 PROBE.M35"
e2e_wait_for 'Zeile 1 ' 20
e2e_keys Escape
e2e_wait_row 2 'File.*Edit.*Compile.*Run' 10
e2e_keys c
e2e_wait_for 'Save' 5
e2e_keys Enter
# The code after the start address: the probe's two bytes, then ENDE's SJMP $.
e2e_wait_for '8150  A5 5A 80 FE' 10
echo "unpacked zeph: compiles with the table in $root/usr/share/zeph"
