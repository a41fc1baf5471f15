#!/usr/bin/env bash
# Builds every fuzz target with clang and libFuzzer and runs each for MINUTES (default 1) of one
# job, at most one job per core. New inputs go to build/fuzz/corpus/<format> and are then merged
# into fuzz/corpus/<format>; each target prints one line: executions, executions per second,
# coverage (edges), crashes. Crash files are kept in build/fuzz/crashes/<format>.
#
#   run.sh [MINUTES [FORMAT[:MINUTES]...]]    (default: every format)
#
# A format may name its own minutes (source:90), so that a long run gives the slow targets more
# time than the fast ones. JOBS limits the parallel jobs (default: the number of cores). With
# fewer jobs than targets the targets' minutes are laid end to end and cut into JOBS equal
# spans, one per job (a target cut in two runs at the end of one span and the start of the
# next, never twice at once), so the run takes the sum of the minutes divided by the jobs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:-1}
(( $# )) && shift
if (( $# )); then asked=("$@"); else asked=(compiler table source help config codefile decoder editor program); fi
formats=()
declare -A secs
for a in "${asked[@]}"; do
  f=${a%%:*}
  formats+=("$f")
  m=$minutes
  [[ $a == *:* ]] && m=${a#*:}
  secs[$f]=$(( m * 60 ))
done
build=${FUZZ_BUILD:-$top/build/fuzz}
# The targets work in a scratch directory of their own: every name they get is absolute.
mkdir -p "$build"
build=$(cd "$build" && pwd)
cores=$(nproc 2>/dev/null || echo 2)
jobs=${JOBS:-$cores}
(( jobs > cores )) && jobs=$cores
(( jobs > ${#formats[@]} )) && jobs=${#formats[@]}
(( jobs < 1 )) && jobs=1

# clang and libFuzzer (scripts/packages/fuzz.txt); says nothing when they are there.
"$top/scripts/install-packages.sh" fuzz

# SANITIZERS=undefined leaves the address sanitizer out of a long run (about twice the speed);
# every input the run keeps is replayed under both by the sanitizer build's tests.
cmake -S "$top" -B "$build" -DZEPH_FUZZ=ON -DZEPH_FUZZ_SANITIZERS="${SANITIZERS:-address,undefined}" -DZEPH_TESTS=OFF -DZEPH_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
targets=()
for f in "${formats[@]}"; do targets+=(--target "${f}_fuzz"); done
cmake --build "$build" -j "$jobs" "${targets[@]}" >/dev/null

# The spans: job j runs the pieces plan[j] ("format:seconds ..."), one after the other.
total=0
longest=0
for f in "${formats[@]}"; do
  total=$(( total + secs[$f] ))
  (( secs[$f] > longest )) && longest=${secs[$f]}
done
span=$(( (total + jobs - 1) / jobs ))
(( span < longest )) && span=$longest
plan=()
job=0
used=0
for f in "${formats[@]}"; do
  left=${secs[$f]}
  while (( left > 0 )); do
    piece=$(( span - used < left ? span - used : left ))
    plan[job]="${plan[job]:-} $f:$piece"
    left=$(( left - piece ))
    used=$(( used + piece ))
    if (( used == span )); then job=$(( job + 1 )); used=0; fi
  done
done

# The targets' scratch directories go here; one that a crash left behind goes with it.
export TMPDIR=$build/tmp
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
logs=$build/logs
mkdir -p "$logs"
for f in "${formats[@]}"; do
  rm -rf "$build/crashes/$f" "$logs/$f".[0-9]*.log "$logs/$f.pieces"
  mkdir -p "$build/corpus/$f" "$build/crashes/$f"
done

# Each piece's scratch directory is a file system in memory where the machine lets a process
# mount one in a mount namespace of its own (which no other process sees, and which goes with
# it): the saves the keys ask for then cost no disk work. Elsewhere it is a directory on disk.
in_memory=0
if unshare -rm sh -c "mount -t tmpfs zeph-fuzz '$TMPDIR'" 2>/dev/null; then in_memory=1; fi
in_scratch() {
  local dir=$1
  shift
  mkdir -p "$dir"
  if (( in_memory )); then
    TMPDIR=$dir unshare -rm sh -c 'mount -t tmpfs -o size=1g zeph-fuzz "$TMPDIR" && exec "$@"' sh "$@"
  else
    TMPDIR=$dir "$@"
  fi
}

run_piece() {
  local f=$1 time=$2 log=$3
  # The whole program's seeds are short key scripts: let the fuzzer make long ones at once.
  local more=()
  [[ $f == program ]] && more=(-max_len=4096 -len_control=0)
  local start=$SECONDS
  in_scratch "$TMPDIR/${log##*/}" "$build/fuzz/${f}_fuzz" -max_total_time="$time" -timeout=10 \
    -rss_limit_mb=2048 "${more[@]}" -print_final_stats=1 -artifact_prefix="$build/crashes/$f/" \
    "$build/corpus/$f" "$top/fuzz/corpus/$f" >"$log" 2>&1 || true
  local execs
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  echo "${execs:-0} $(( SECONDS - start ))" >>"$logs/$f.pieces"
}
run_span() {
  local piece
  for piece in $1; do
    local f=${piece%%:*}
    run_piece "$f" "${piece#*:}" "$logs/$f.$2.log"
  done
}
for j in "${!plan[@]}"; do run_span "${plan[j]}" "$j" & done
wait

# Keep what found new coverage: merged into the corpus in the tree, which the tests replay.
for f in "${formats[@]}"; do
  "$build/fuzz/${f}_fuzz" -merge=1 "$top/fuzz/corpus/$f" "$build/corpus/$f" >"$logs/$f.merge.log" 2>&1 || true
done

rm -rf "$TMPDIR"

printf '%-9s %12s %9s %9s %8s\n' target execs execs/s coverage crashes
status=0
for f in "${formats[@]}"; do
  execs=0
  time=0
  while read -r e t; do execs=$(( execs + e )); time=$(( time + t )); done <"$logs/$f.pieces"
  # The most edges any of its pieces reached.
  cov=$(cat "$logs/$f".[0-9]*.log | grep -oE 'cov: [0-9]+' | cut -d' ' -f2 | sort -n | tail -1 || true)
  crashes=$(find "$build/crashes/$f" -type f | wc -l)
  (( crashes > 0 )) && status=1
  printf '%-9s %12s %9s %9s %8s\n' "$f" "$execs" "$(( time > 0 ? execs / time : 0 ))" "${cov:-?}" "$crashes"
done
exit $status
