#!/usr/bin/env bash
# zeph's editor figures beside those of the terminal editors people use, in one run on this
# machine: vim (with and without its ruler), nano (with and without --constantshow) and
# mcedit. The peers are installed from Debian here, for the benchmark only.
# usage: peers.sh BUILD_DIR [ROUNDS [LATENCY_KEYS]]
set -euo pipefail
build=$(realpath "${1:-build/release}")
rounds=${2:-3}
keys=${3:-100}
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
missing=()
command -v vim.nox >/dev/null || missing+=(vim-nox)
command -v nano >/dev/null || missing+=(nano)
command -v mcedit >/dev/null || missing+=(mc)
if [ ${#missing[@]} -gt 0 ]; then
  $sudo apt-get update -qq >/dev/null
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
peer="$build/bench/editor/peer_bench"
"$build/bench/editor/editor_bench" "$rounds"
echo "peers on the same text (bytes; PgDn per text row with the page each moves):"
# vim pages by the window less two lines (22 of 24), nano by its 21 text rows less two,
# mcedit by its 22 text rows less one.
"$peer" "vim" 22 "i" vim.nox -u NONE -i NONE -N TEXT
"$peer" "vim, set ruler" 22 "i" vim.nox -u NONE -i NONE -N -c "set ruler" TEXT
"$peer" "nano" 19 "" nano --ignorercfiles TEXT
"$peer" "nano --constantshow" 19 "" nano --ignorercfiles --constantshow TEXT
"$peer" "mcedit" 21 "" mcedit TEXT
# PgDn through a 1 MB text (20,000 lines): zeph beside nano, the peer that sends least there.
echo "1 MB text (20,000 lines):"
"$build/bench/editor/editor_bench" 1 20000 | grep -E "PgDn held, per text row"
PEER_BENCH_LINES=20000 "$peer" "nano, 1 MB" 19 "" nano --ignorercfiles TEXT
# Key to last byte: every editor in its own pty, the keys to them in turn (latency_bench).
"$build/bench/editor/latency_bench" "$build/src/shell/zeph" "$keys"
