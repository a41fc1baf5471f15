#!/usr/bin/env bash
# Builds data/BRIX.HLP, the help file that ships: the program's own help text
# (data/help/base.hlp) followed by the command reference (data/help/commands.hlp),
# when there is one. Both parts are code page 437 text with CR LF line ends.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
parts=("$top/data/help/base.hlp")
if [ -f "$top/data/help/commands.hlp" ]; then
  parts+=("$top/data/help/commands.hlp")
else
  echo "make-help: no data/help/commands.hlp, the command reference is left out" >&2
fi
out="$top/data/BRIX.HLP"
cat "${parts[@]}" > "$out.tmp"
mv "$out.tmp" "$out"
