#!/usr/bin/env bash
# The Debian package from the release tree: built with cpack, its control fields and contents
# checked with dpkg-deb, judged by lintian where Debian has it, and unpacked into a scratch
# root (never onto this system) where its zeph and zephc must find their own data and its
# manual pages must render.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZEPH_RELEASE_BUILD:-$top/build/release}
jobs=$(nproc 2>/dev/null || echo 2)
[ -f "$build/CMakeCache.txt" ] || "$top/scripts/build.sh" "$build" -DZEPH_TESTS=ON
cmake --build "$build" -j "$jobs" --target zeph zephc zeph-board zeph_docs -- --no-print-directory |
  { grep -vE '^\[ *[0-9]+%\]' || true; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
out="$build/package"
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log" >&2; exit 1; }
deb="$out/zeph_${version}_${arch}.deb"
[ -f "$deb" ] || { echo "package.sh: no $deb" >&2; ls "$out" >&2; exit 1; }
echo "-- $(basename "$deb")"

fail() { echo "package.sh: $*" >&2; exit 1; }

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zeph ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is $(field Architecture)"
# Depends comes from the binaries' shared libraries, not from a list kept by hand.
for lib in libc6 libstdc++6 libncursesw6; do
  field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -Fxq "$lib" ||
    fail "Depends lacks $lib: $(field Depends)"
done
[ "$(field Recommends)" = "sdcc-ucsim, sdcc" ] || fail "Recommends is $(field Recommends)"
field Maintainer | grep -q '<.*@.*>' || fail "Maintainer has no address"
field Description | sed -n 2p | grep -q . || fail "Description has no long text"

# Contents: every file the user needs, in its place, owned by root.
contents=$(dpkg-deb -c "$deb")
for f in usr/bin/zeph usr/bin/zephc usr/bin/zeph-board \
         usr/share/zeph/BRIX.TAB usr/share/zeph/BRIX48.TAB usr/share/zeph/BRIX.HLP \
         usr/share/zeph/examples/ECHO.M35 usr/share/zeph/examples/SEITE48.M48 \
         usr/share/man/man1/zeph.1.gz usr/share/man/man1/zephc.1.gz usr/share/man/man1/zeph-board.1.gz \
         usr/share/doc/zeph/copyright usr/share/doc/zeph/changelog.gz usr/share/doc/zeph/README.md; do
  grep -Eq " \./$f\$" <<<"$contents" || fail "the package lacks /$f"
done
grep -v ' root/root ' <<<"$contents" && fail "files not owned by root"
grep -E '^-rwx' <<<"$contents" | grep -v ' \./usr/bin/' && fail "executable files outside /usr/bin"
grep -Eq ' \./usr/local/' <<<"$contents" && fail "files under /usr/local"

if command -v lintian >/dev/null; then
  # Errors fail the check; warnings are shown.
  lintian --allow-root --fail-on error "$deb" || fail "lintian found errors"
  echo "lintian: no errors"
else
  echo "lintian not installed: skipped"
fi

# Unpacked into a scratch root: the programs there find the data beside them. A command only
# the unpacked table knows proves that it, and not the source tree's, was read.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zeph-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
root="$scratch/root"
dpkg -x "$deb" "$root"
printf 'PAKETPROBE A55A\r\n' >>"$root/usr/share/zeph/BRIX.TAB"
mkdir "$scratch/work"
printf 'PAKETPROBE\r\nENDE\r\n' >"$scratch/work/PROBE.M35"
(cd "$scratch/work" && env -u ZEPH_DATA "$root/usr/bin/zephc" -o probe.bin PROBE.M35) ||
  fail "the unpacked zephc did not compile with its own table"
od -An -tx1 -v "$scratch/work/probe.bin" | tr -d ' \n' | grep -q a55a80fe ||
  fail "the unpacked zephc did not use the unpacked table"
(cd "$scratch/work" && env -u ZEPH_DATA "$root/usr/bin/zephc" -p 8048 -P 0 -o seite.bin \
   "$root/usr/share/zeph/examples/SEITE48.M48") || fail "the unpacked zephc failed on an example"
[ -s "$scratch/work/seite.bin" ] || fail "zephc wrote no code for the example"
echo "unpacked zephc: finds its table in $root/usr/share/zeph"
if command -v tmux >/dev/null; then
  bash "$top/tests/e2e/installed_zeph.sh" "$root"
else
  echo "tmux not installed: the unpacked zeph is not started"
fi

# The installed manual pages render without warnings.
for page in zeph zephc zeph-board; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page.1: $warnings"
done
echo "manual pages: rendered"
