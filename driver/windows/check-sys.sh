#!/usr/bin/env bash
# Checks a built Vextorixusb.sys: a native-subsystem image whose entry point is DriverEntry
# and which imports from nothing but ntoskrnl.exe, USBD.SYS and HAL.dll.
set -euo pipefail
sys=$1
objdump=x86_64-w64-mingw32-objdump
nm=x86_64-w64-mingw32-nm
headers=$("$objdump" -p "$sys")
fail() { echo "Vextorixusb.sys: $*" >&2; exit 1; }

grep -Eq '^Subsystem[[:space:]]+00000001[[:space:]]+\(NT native\)' <<<"$headers" || fail "subsystem is not native"
grep -Eq '^Magic[[:space:]]+020b' <<<"$headers" || fail "not a 64-bit (PE32+) image"

dlls=$(awk '/DLL Name:/ {print $3}' <<<"$headers" | sort -u)
for dll in $dlls; do
  case "$dll" in
    ntoskrnl.exe|USBD.SYS|HAL.dll|hal.dll) ;;
    *) fail "imports from $dll" ;;
  esac
done
grep -qx 'ntoskrnl.exe' <<<"$dlls" || fail "does not import ntoskrnl.exe"
grep -qx 'USBD.SYS' <<<"$dlls" || fail "does not import USBD.SYS"

entry=$(awk '/^AddressOfEntryPoint/ {print $2}' <<<"$headers")
base=$(awk '/^ImageBase/ {print $2}' <<<"$headers")
driver_entry=$("$nm" "$sys" | awk '$3 == "DriverEntry" {print $1}')
[ -n "$driver_entry" ] || fail "no DriverEntry symbol"
[ $((16#$driver_entry - 16#$base)) -eq $((16#$entry)) ] || fail "entry point is not DriverEntry"

# No trace of a C or C++ run-time.
if "$nm" "$sys" | grep -Eq '__cxa_|__gxx_personality|_Unwind_|__mingw_|mainCRTStartup'; then
  fail "contains C++ run-time code"
fi
echo "Vextorixusb.sys: PE32+ native driver, entry DriverEntry, imports: $(echo $dlls | tr '\n' ' ')"
