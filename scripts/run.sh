#!/usr/bin/env bash
# Installs what is needed, builds, and starts zeph in the example workspace with the simulated board.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-packages.sh"
BUILD_TARGETS="zeph zephc zeph-board" "$top/scripts/build.sh" "$top/build/release"
cd "$top/data/examples"
export ZEPH_COM2="${ZEPH_COM2:-sim}"
exec "$top/build/release/src/shell/zeph" "$@"
