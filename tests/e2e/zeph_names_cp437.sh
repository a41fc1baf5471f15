#!/usr/bin/env bash
# Names that code page 437 cannot write, in a real terminal: a Cyrillic directory holding a
# file with a Japanese name lists with one stand-in glyph per letter, File/Load reads the file
# into the editor, and File/Save writes the edited text back to that same file, with no second
# file beside it.
zeph=$(realpath "$1")
. "$(dirname "$0")/lib.sh"

dir="Привет"
file="テスト.M35"
mkdir "$E2E_WORK/$dir"
printf 'LED 1\r\nENDE' > "$E2E_WORK/$dir/$file"

e2e_start 80 25
e2e_run "$zeph"
e2e_wait_row 2 'File.*Edit.*Compile' 20
e2e_keys f
e2e_wait_for 'Load' 5
e2e_keys l
e2e_wait_for '■■■■■■/' 5
e2e_keys Right Enter
e2e_wait_for '■■■     \.M35' 5
e2e_keys Right Enter
# The editor opens at once on the loaded text, titled with the name in stand-ins.
e2e_wait_for 'Zeile 1 ' 10
e2e_wait_for '■■■■■■/■■■\.M35' 5
e2e_wait_for 'LED 1' 5
e2e_tmux send-keys -t e2e -l 'X'
e2e_wait_for 'XLED 1' 5
e2e_keys Escape
e2e_wait_row 2 'File.*Edit' 5
e2e_keys f
e2e_wait_for 'Save' 5
e2e_keys s
e2e_wait_for 'Dateiname: ■■■■■■/■■■\.M35' 5
e2e_keys Enter
want=$(printf 'XLED 1\r\nENDE')
tries=$((50 * E2E_SLOW))
until [ "$(cat "$E2E_WORK/$dir/$file")" = "$want" ]; do
  ((tries-- > 0)) || e2e_fail "the file was not saved back: $(od -c "$E2E_WORK/$dir/$file" | head -3)"
  sleep 0.1
done
got=$(cd "$E2E_WORK/$dir" && ls -A)
[ "$got" = "$file" ] || e2e_fail "the directory holds: $got"
e2e_keys Escape
e2e_wait_row 2 'File.*Edit' 5
e2e_keys f
e2e_wait_for 'Quit' 5
e2e_keys q
e2e_wait_for 'y/n' 5
e2e_keys y
e2e_wait_for 'E2E_EXIT=0' 10
got=$(cd "$E2E_WORK" && ls -A | grep -v '^WORK\.M35$' | tr '\n' ' ')
[ "$got" = "$dir " ] || e2e_fail "the working directory holds: $got"
echo "zeph_names_cp437: ok"
