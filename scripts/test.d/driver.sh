#!/usr/bin/env bash
# The driver's own checks after the normal and sanitizer runs: the Windows .sys cross-built
# from the same sources (subsystem, entry point and imports checked), the INF's placeholder
# hardware ID, and the driver tests once more under ThreadSanitizer.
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
