#!/usr/bin/env bash
# zephc beside the 8051 assemblers, which are installed from Debian here, for the benchmark
# only: sdcc (sdas8051 and sdld) and as31.
# usage: peers.sh BUILD_DIR [RUNS]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-build/release}")
runs=${2:-21}
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
missing=()
command -v sdas8051 >/dev/null || missing+=(sdcc)
command -v as31 >/dev/null || missing+=(as31)
if [ ${#missing[@]} -gt 0 ]; then
  $sudo apt-get update -qq >/dev/null
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
"$build/bench/compiler/compiler_bench" "$build/src/tools/zephc" "$top/data/BRIX.TAB" "$runs"
