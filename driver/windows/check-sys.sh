#!/usr/bin/env bash
# Checks a built Vextorixusb.sys: a native-subsystem driver image (not a DLL) whose entry
# point is DriverEntry and which imports from nothing but ntoskrnl.exe, USBD.SYS and HAL.dll.
set -euo pipefail
sys=$1
objdump=x86_64-w64-mingw32-objdump
nm=x86_64-w64-mingw32-nm
headers=$("$objdump" -p "$sys")
fail() { echo "Vextorixusb.sys: $*" >&2; exit 1; }

grep -Eq '^Subsystem[[:space:]]+00000001[[:space:]]+\(NT native\)' <<<"$headers" || fail "subsystem is not native"
grep -Eq '^Magic[[:space:]]+020b' <<<"$headers" || fail "not a 64-bit (PE32+) image"
# A driver image, not a DLL: no IMAGE_FILE_DLL (0x2000) in the file characteristics, and no
# export directory.
characteristics=$(awk '/^Characteristics/ {print $2; exit}' <<<"$headers")
[ -n "$characteristics" ] || fail "no file characteristics"
[ $((characteristics & 0x2000)) -eq 0 ] || fail "linked as a DLL (characteristics $characteristics)"
[ $((characteristics & 0x0002)) -ne 0 ] || fail "not marked executable (characteristics $characteristics)"
exports=$(awk '/Export Directory/ {print $3; exit}' <<<"$headers")
[ -z "$exports" ] || [ $((16#$exports)) -eq 0 ] || fail "has an export table"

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
echo "Vextorixusb.sys: PE32+ native driver image (not a DLL), entry DriverEntry, imports: $(echo $dlls | tr '\n' ' ')"
