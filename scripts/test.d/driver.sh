#!/usr/bin/env bash
# The driver's own checks after the normal and sanitizer runs: the Windows .sys cross-built
# from the same sources (a driver image, not a DLL; subsystem, entry point and imports
# checked), the INF's placeholder hardware ID and security descriptor, and the driver tests
# once more under ThreadSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

echo "-- Vextorixusb.sys with mingw-w64"
cmake -S "$top/driver/windows" -B "$top/build/driver-sys" \
  -DCMAKE_TOOLCHAIN_FILE="$top/driver/windows/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build/driver-sys" -j "$jobs" -- --no-print-directory | { grep -vE '^\[ *[0-9]+%\]' || true; }
bash "$top/driver/windows/check-sys.sh" "$top/build/driver-sys/Vextorixusb.sys"
grep -q 'USB\\VID_1234&PID_5678' "$top/driver/windows/Vextorixusb.inf"
grep -q 'ServiceBinary *= *%13%\\Vextorixusb.sys' "$top/driver/windows/Vextorixusb.inf"
# The device's security descriptor comes from the INF in the .sys: it must be there, and
# the same as the one the host build creates the device with.
sddl=$(sed -n 's/^HKR,,Security,,"\(.*\)"\r\{0,1\}$/\1/p' "$top/driver/windows/Vextorixusb.inf")
[ -n "$sddl" ] || { echo "Vextorixusb.inf: no Security entry" >&2; exit 1; }
grep -qF "ISOUSB_DEVICE_SDDL ISOUSB_TEXT(\"$sddl\")" "$top/driver/src/isousb.h" ||
  { echo "Vextorixusb.inf: Security entry differs from the driver's descriptor" >&2; exit 1; }
echo "Vextorixusb.inf: installs Vextorixusb.sys for USB\\VID_1234&PID_5678 (placeholder)"

echo "-- driver tests under ThreadSanitizer"
if [ ! -f "$top/build/tsan/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$top/build/tsan" -DZEPH_TSAN=ON -DZEPH_TESTS=ON -DZEPH_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
else
  cmake "$top/build/tsan" >/dev/null
fi
cmake --build "$top/build/tsan" --target driver_tests -j "$jobs" -- --no-print-directory | { grep -vE '^\[ *[0-9]+%\]' || true; }
(cd "$top/build/tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
   ctest --output-on-failure -L driver -j "$jobs" --timeout 600)
