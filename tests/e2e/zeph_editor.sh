#!/usr/bin/env bash
# The editor in a real terminal: zeph opens on a start file, a character goes at the end of
# the first line and another at the start of the second, a burst of Down keys (a held key)
# moves 40 lines and leaves a complete window, Esc closes the editor, and the work file holds
# the edited text with CR LF between lines and none after the last. The source file itself is
# not touched by the editor, nor by Quit when the question to save the changed text is
# answered n.
zeph=$(realpath "$1")
. "$(dirname "$0")/lib.sh"

src="$E2E_WORK/prog.M35"
{
  printf 'abc\r\ndef'
  for i in $(seq 3 60); do printf '\r\nn%d' "$i"; done
} > "$src"
cp "$src" "$E2E_DIR/original"

e2e_start 80 25
e2e_run "$zeph COM2 prog.M35"
# A loaded start file opens the editor at once.
e2e_wait_row 5 'Zeile 1 +Spalte 1 +Einf' 20
e2e_wait_for 'prog\.M35' 5
e2e_keys End
e2e_tmux send-keys -t e2e -l 'X'
e2e_keys Down Home
e2e_tmux send-keys -t e2e -l 'Y'
e2e_wait_row 7 'Ydef' 5
e2e_wait_row 6 'abcX' 5
# Forty Down keys in one burst, as a held key delivers them: line 42, on the lowest cursor
# row, with the window drawn completely from line 27 to line 43.
downs=()
for i in $(seq 1 40); do downs+=(Down); done
e2e_keys "${downs[@]}"
e2e_wait_row 5 'Zeile 42 ' 10
e2e_wait_row 21 '^.n42 *.$' 5
e2e_wait_row 6 '^.n27 *.$' 5
e2e_wait_row 22 '^.n43 *.$' 5
screen=$(e2e_screen)
for r in $(seq 6 22); do
  want="n$((r + 21))"
  line=$(sed -n "${r}p" <<<"$screen")
  line=${line#║}
  got=$(awk '{print $1}' <<<"$line")
  [ "$got" = "$want" ] || e2e_fail "row $r shows '$got', expected '$want'"
done
e2e_keys Escape
# The menu bar stays on the screen; the editor's window going away shows that it closed.
tries=100
while e2e_screen | grep -q 'Zeile'; do
  ((tries-- > 0)) || e2e_fail "Esc did not close the editor"
  sleep 0.1
done
[ -f "$E2E_WORK/WORK.M35" ] || e2e_fail "no work file WORK.M35"
{
  printf 'abcX\r\nYdef'
  for i in $(seq 3 60); do printf '\r\nn%d' "$i"; done
} > "$E2E_DIR/expected"
cmp "$E2E_DIR/expected" "$E2E_WORK/WORK.M35" || e2e_fail "WORK.M35 differs: $(od -c "$E2E_WORK/WORK.M35" | head -5)"
cmp "$E2E_DIR/original" "$src" || e2e_fail "the source file was changed"
# Leave: File, Quit, y; the changed text is not saved (n), so the source stays as it was.
e2e_keys Left Enter
e2e_wait_for 'Quit' 5
e2e_keys q
e2e_wait_for 'y/n' 5
e2e_keys y
e2e_wait_for 'Text geändert. Speichern j/n' 5
e2e_keys n
e2e_wait_for 'E2E_EXIT=0' 10
cmp "$E2E_DIR/original" "$src" || e2e_fail "the source file was changed"
echo "zeph_editor: ok"
