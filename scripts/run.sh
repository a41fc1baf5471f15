#!/usr/bin/env bash
# Installs what is needed, builds, and starts zeph in the example workspace with the simulated board.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-packages.sh"
"$top/scripts/build.sh" "$top/build/release" -DZEPH_TESTS=OFF -DZEPH_BENCH=OFF
cd "$top/data/examples"
export ZEPH_COM2="${ZEPH_COM2:-sim}"
exec "$top/build/release/src/shell/zeph" "$@"
