#!/usr/bin/env bash
# Every program answers --help and --version on standard output with status 0 and says
# nothing on standard error; a command line it does not understand gives the reason on
# standard error, nothing on standard output, and status 2.
# conventions.sh VERSION NAME=PATH...
set -uo pipefail
version=$1; shift
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zeph-conventions.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
failed=0

fail() { echo "FAIL: $*" >&2; failed=1; }

# check NAME PATH EXPECTED-STATUS STDOUT-REGEX(or -) STDERR-REGEX(or -) ARGS...
# "-" for a stream means it must be empty. Standard input is not a terminal, so zeph must
# answer these before it asks for one.
check() {
  local name=$1 path=$2 want=$3 outre=$4 errre=$5; shift 5
  local status
  timeout 10 "$path" "$@" </dev/null >out.txt 2>err.txt
  status=$?
  local row="$name $*"
  [ "$status" -eq "$want" ] || fail "$row: status $status, expected $want ($(head -c 300 err.txt))"
  if [ "$outre" = - ]; then
    [ -s out.txt ] && fail "$row: standard output should be empty: $(head -c 200 out.txt)"
  else
    grep -Eq -- "$outre" out.txt || fail "$row: standard output lacks /$outre/: $(head -c 200 out.txt)"
  fi
  if [ "$errre" = - ]; then
    [ -s err.txt ] && fail "$row: standard error should be empty: $(head -c 200 err.txt)"
  else
    grep -Eq -- "$errre" err.txt || fail "$row: standard error lacks /$errre/: $(head -c 200 err.txt)"
  fi
}

for prog in "$@"; do
  name=${prog%%=*} path=${prog#*=}
  check "$name" "$path" 0 "^Aufruf: $name |^Usage: $name " - --help
  check "$name" "$path" 0 "^$name $version\$" - --version
  check "$name" "$path" 2 - "$name: " --no-such-option
  case $name in
    zeph-board)
      # Options that take a value, given without one or with a wrong one.
      check "$name" "$path" 2 - "ohne Wert" --trace
      check "$name" "$path" 2 - "ohne Wert" --xtal
      check "$name" "$path" 2 - "Takt" --xtal 12abc
      check "$name" "$path" 2 - "Takt" --xtal -6000000 ;;
    zephc)
      check "$name" "$path" 2 - "ohne Wert" -o ;;
  esac
done
exit $failed
