#!/usr/bin/env bash
# Installs what is needed, builds everything, and runs every test: the normal build, the
# address+undefined sanitizer build, and each area's extra checks in scripts/test.d.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
"$top/scripts/install-packages.sh"

# ctest's own listing of every passing test is long; only failures and the summary are shown.
run_ctest() {
  local dir=$1; shift
  (cd "$dir" && "$@" ctest --output-on-failure -j "$jobs" --timeout 900 $CTEST_ARGS) |
    grep -vE '^ +Start +[0-9]+: |Test +#[0-9]+: .* Passed +[0-9.]+ sec$'
  return "${PIPESTATUS[0]}"
}

echo "== build and test (release)"
"$top/scripts/build.sh" "$top/build/release" -DZEPH_TESTS=ON -DZEPH_BENCH=ON
CTEST_ARGS="" run_ctest "$top/build/release"

echo "== build and test (address and undefined-behaviour sanitizers)"
"$top/scripts/build.sh" "$top/build/asan" -DZEPH_SANITIZE=ON -DZEPH_TESTS=ON -DZEPH_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Debug
CTEST_ARGS="-LE no-sanitizer" run_ctest "$top/build/asan" \
  env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 E2E_SLOW=3

for extra in "$top"/scripts/test.d/*.sh; do
  [ -f "$extra" ] || continue
  echo "== $(basename "$extra" .sh)"
  bash "$extra"
done
echo "== all tests passed"
