#!/usr/bin/env bash
# Start-up and peak memory on a 10 MB source: zeph beside vim, nano and mcedit (installed from
# Debian by peers.sh, for the benchmark only). zeph gets the text with CR LF, the others with LF.
# usage: large_text.sh BUILD_DIR [MEGABYTES]
set -euo pipefail
build=$(realpath "${1:-build/release}")
mb=${2:-10}
b="$build/bench/editor/large_text_bench"
# A Down ends zeph's start banner at once and moves the cursor in the text it opened on.
"$b" zeph "$mb" '\x1b[B' crlf "$build/src/shell/zeph" COM2 TEXT
"$b" vim "$mb" '' lf vim.nox -u NONE -i NONE -N TEXT
"$b" nano "$mb" '' lf nano --ignorercfiles TEXT
"$b" mcedit "$mb" '' lf mcedit TEXT
