#!/usr/bin/env bash
# Installs what is needed, builds everything, and runs every test: the normal build, the
# address+undefined sanitizer build, and each area's extra checks in scripts/test.d.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
"$top/scripts/install-packages.sh"

echo "== build and test (release)"
"$top/scripts/build.sh" "$top/build/release"
(cd "$top/build/release" && ctest --output-on-failure -j "$jobs" --timeout 600)

echo "== build and test (address and undefined-behaviour sanitizers)"
"$top/scripts/build.sh" "$top/build/asan" -DZEPH_SANITIZE=ON -DZEPH_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
(cd "$top/build/asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs" --timeout 900 -LE no-sanitizer)

for extra in "$top"/scripts/test.d/*.sh; do
  [ -f "$extra" ] || continue
  echo "== $(basename "$extra" .sh)"
  bash "$extra"
done
echo "== all tests passed"
