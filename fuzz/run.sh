#!/usr/bin/env bash
# Builds every fuzz target with clang and libFuzzer and runs them all for MINUTES (default 1)
# in parallel, at most one job per core. New inputs go to build/fuzz/corpus/<format> and are
# then merged into fuzz/corpus/<format>; each target prints one line: executions, executions per
# second, coverage (edges), crashes. Crash files are kept in build/fuzz/crashes/<format>.
# JOBS limits the parallel jobs (default: the number of cores).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:-1}
build=${FUZZ_BUILD:-$top/build/fuzz}
formats=(compiler table source help config codefile decoder editor program)
cores=$(nproc 2>/dev/null || echo 2)
jobs=${JOBS:-$cores}
(( jobs > cores )) && jobs=$cores
(( jobs < 1 )) && jobs=1

cmake -S "$top" -B "$build" -DZEPH_FUZZ=ON -DZEPH_TESTS=OFF -DZEPH_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
targets=()
for f in "${formats[@]}"; do targets+=(--target "${f}_fuzz"); done
cmake --build "$build" -j "$jobs" "${targets[@]}" >/dev/null

seconds=$(( minutes * 60 ))
# The targets' scratch directories go here; one that a crash left behind goes with it.
export TMPDIR=$build/tmp
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
logs=$build/logs
mkdir -p "$logs"
run_one() {
  local f=$1
  rm -rf "$build/crashes/$f"
  mkdir -p "$build/corpus/$f" "$build/crashes/$f"
  # The whole program's seeds are short key scripts: let the fuzzer make long ones at once.
  local more=()
  [[ $f == program ]] && more=(-max_len=4096 -len_control=0)
  "$build/fuzz/${f}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "${more[@]}" \
    -print_final_stats=1 -artifact_prefix="$build/crashes/$f/" \
    "$build/corpus/$f" "$top/fuzz/corpus/$f" >"$logs/$f.log" 2>&1 || true
}
running=0
for f in "${formats[@]}"; do
  run_one "$f" &
  running=$(( running + 1 ))
  if (( running >= jobs )); then wait -n || true; running=$(( running - 1 )); fi
done
wait

# Keep what found new coverage: merged into the corpus in the tree, which the tests replay.
for f in "${formats[@]}"; do
  "$build/fuzz/${f}_fuzz" -merge=1 "$top/fuzz/corpus/$f" "$build/corpus/$f" >"$logs/$f.merge.log" 2>&1 || true
done

rm -rf "$TMPDIR"

printf '%-9s %12s %9s %9s %8s\n' target execs execs/s coverage crashes
status=0
for f in "${formats[@]}"; do
  log=$logs/$f.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  crashes=$(find "$build/crashes/$f" -type f | wc -l)
  (( crashes > 0 )) && status=1
  printf '%-9s %12s %9s %9s %8s\n' "$f" "${execs:-?}" "${rate:-?}" "${cov:-?}" "$crashes"
done
exit $status
