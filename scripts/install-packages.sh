#!/usr/bin/env bash
# Installs the Debian packages that scripts/packages/*.txt name; says nothing when all are there.
# The fuzz list (clang) only when asked for by name: install-packages.sh fuzz.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=()
for l in "$here"/packages/*.txt; do
  [ "$(basename "$l")" = fuzz.txt ] || lists+=("$l")
done
for name in "$@"; do
  [ -f "$here/packages/$name.txt" ] || { echo "install-packages.sh: no list $name" >&2; exit 2; }
  lists+=("$here/packages/$name.txt")
done
wanted=$(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
missing=()
for p in $wanted; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq >/dev/null
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
