#!/usr/bin/env bash
# zeph in an 80 x 24 terminal, the size most terminals open with: the editor, the menu bar, the
# File pull-down, a compile paused on its listing and the Quit question show exactly as at
# 80 x 25, cell for cell (character, colours, cursor), except that the status line of row 25
# shows in row 24 over the frame or the desktop there. tmux answers the size query but does
# not resize its pane, so zeph stays at 24 rows. Then resizes while the editor is open switch
# between the two at once and keep the text and the cursor; below 24 rows the request to
# enlarge shows. Arguments: zeph, the data directory.
zeph=$(realpath "$1")
data=$(realpath "$2")
. "$(dirname "$0")/lib.sh"

cp "$data/examples/LAUFLICHT.M35" "$E2E_WORK/"
shots="$E2E_DIR/shots"
mkdir -p "$shots"

# The cells of one row, one per line as "colours<TAB>character", from tmux's capture with
# attributes (each row captured alone starts from the default colours).
row_cells() {
  local s fg=39 bg=49 flags="" codes code
  s=$(e2e_tmux capture-pane -p -e -N -t e2e -S $(($1 - 1)) -E $(($1 - 1)))
  while [ -n "$s" ]; do
    if [[ $s == $'\e['* ]]; then
      s=${s#$'\e['}
      codes=${s%%m*}
      s=${s#*m}
      local -a list
      IFS=';' read -r -a list <<<"${codes:-0}"
      local i=0
      while ((i < ${#list[@]})); do
        code=${list[i]}
        case $code in
          0 | '') fg=39 bg=49 flags="" ;;
          3[0-7] | 39 | 9[0-7]) fg=$code ;;
          4[0-7] | 49 | 10[0-7]) bg=$code ;;
          38 | 48)
            # 256 colours or RGB: take the whole colour as one value.
            local v="$code"
            if [ "${list[i + 1]:-}" = 5 ]; then v="$v;5;${list[i + 2]:-}"; i=$((i + 2))
            else v="$v;2;${list[i + 2]:-};${list[i + 3]:-};${list[i + 4]:-}"; i=$((i + 4)); fi
            if [ "$code" = 38 ]; then fg=$v; else bg=$v; fi ;;
          2[1-9]) flags=${flags//${code#2}/} ;;
          *) flags="${flags//$code/}$code" ;;
        esac
        i=$((i + 1))
      done
    else
      printf '%s/%s/%s\t%s\n' "$fg" "$bg" "$flags" "${s:0:1}"
      s=${s:1}
    fi
  done
}

# snap NAME ROWS: every row's cells and the cursor into $shots/NAME.*
snap() {
  local name=$1 rows=$2 r
  for ((r = 1; r <= rows; r++)); do row_cells "$r" >"$shots/$name.$r"; done
  e2e_tmux display-message -p -t e2e '#{cursor_x} #{cursor_y} #{cursor_flag}' >"$shots/$name.cursor"
}

same() {  # same FILE FILE WHAT
  cmp -s "$1" "$2" || e2e_fail "$3 differs: $(diff "$1" "$2" | head -6)"
}

# Columns of the status line's text: up to its last character that is not a blank.
text_end() {
  local n=0 c=0 line
  while IFS= read -r line; do
    c=$((c + 1))
    [ "${line#*$'\t'}" != " " ] && n=$c
  done <"$1"
  echo "$n"
}

# The 80 x 24 shot of NAME against the 80 x 25 shot of the same screen.
compare_short() {
  local name=$1 r n
  for ((r = 1; r <= 23; r++)); do same "$shots/$name-24.$r" "$shots/$name-25.$r" "$name: row $r"; done
  n=$(text_end "$shots/$name-25.25")
  { head -n "$n" "$shots/$name-25.25"; tail -n +"$((n + 1))" "$shots/$name-25.24"; } >"$shots/$name.expect24"
  [ "$(wc -l <"$shots/$name.expect24")" -eq 80 ] || e2e_fail "$name: row 24 is not 80 cells wide"
  same "$shots/$name-24.24" "$shots/$name.expect24" "$name: row 24 (the status line over the frame)"
  same "$shots/$name-24.cursor" "$shots/$name-25.cursor" "$name: the cursor"
}

wait_gone() {  # wait_gone REGEX: until the screen no longer shows it
  local tries=$((50 * E2E_SLOW))
  while e2e_screen | grep -Eq -- "$1"; do
    ((tries-- > 0)) || e2e_fail "still showing: $1"
    sleep 0.1
  done
}

# The same walk through the program at ROWS rows; the status line is on row STATUS.
walk() {
  local rows=$1 status=$2
  e2e_run "clear; ZEPH_DATA='$data' '$zeph' 2 LAUFLICHT.M35"
  e2e_wait_row 5 'Zeile 1 +Spalte 1 +Einf' 20
  e2e_wait_row "$status" '^Ende <Esc>, +Help <F1>,' 5
  snap "editor-$rows" "$rows"
  e2e_keys Escape
  wait_gone 'Zeile'
  e2e_wait_row 2 'File.*Edit.*Compile' 5
  snap "bar-$rows" "$rows"
  e2e_keys f
  e2e_wait_for 'Quit' 5
  snap "file-$rows" "$rows"
  e2e_keys Escape
  wait_gone 'Quit'
  e2e_keys c
  e2e_wait_row 4 'Compile' 5
  e2e_keys Enter
  # The listing stays 2 seconds; Space then holds it until the next key.
  e2e_wait_for '8100  02 81 50' 10
  e2e_keys Space
  e2e_wait_row "$status" '^Stop/continue <Space>' 5
  snap "compile-$rows" "$rows"
  e2e_keys Enter
  wait_gone '8100  02'
  e2e_keys Escape
  e2e_keys f q
  e2e_wait_for 'y/n' 5
  snap "quit-$rows" "$rows"
  e2e_keys y
  e2e_wait_for 'E2E_EXIT=0' 10
  e2e_expect_alt off
}

e2e_start 80 25
walk 25 25
e2e_resize 80 24
e2e_run clear
walk 24 24
e2e_expect_sane_tty
for screen in editor bar file compile quit; do compare_short "$screen"; done
# The status line's text itself, to be sure that the comparison saw it.
grep -q $'\tS' "$shots/compile-24.24" || e2e_fail "no pause hint in row 24 of the compile"

# Resizes in the editor, after a change of the text and a move of the cursor.
e2e_run "clear; ZEPH_DATA='$data' '$zeph' 2 LAUFLICHT.M35"
e2e_wait_row 5 'Zeile 1 +Spalte 1' 20
e2e_keys Down Down End
e2e_tmux send-keys -t e2e -l 'X'
e2e_wait_row 8 'LADE 01HX' 5
e2e_wait_row 5 'Zeile 3 +Spalte 10 ' 5
snap short 24
e2e_resize 80 25
e2e_wait_row 25 '^Ende <Esc>' 5
e2e_wait_row 24 '^╚═+╝$' 5
snap full 25
for ((r = 1; r <= 23; r++)); do same "$shots/short.$r" "$shots/full.$r" "after growing to 25 rows: row $r"; done
same "$shots/short.cursor" "$shots/full.cursor" "after growing to 25 rows: the cursor"
e2e_resize 80 23
e2e_wait_row 1 'Bitte das Terminal auf mindestens 80 x 25 Zeichen vergrößern \(jetzt 80 x 23\)' 5
e2e_resize 80 24
e2e_wait_row 24 '^Ende <Esc>' 5
snap again 24
for ((r = 1; r <= 24; r++)); do same "$shots/short.$r" "$shots/again.$r" "back at 24 rows: row $r"; done
same "$shots/short.cursor" "$shots/again.cursor" "back at 24 rows: the cursor"
e2e_keys Escape
wait_gone 'Zeile'
grep -q 'LADE 01HX' "$E2E_WORK/WORK.M35" || e2e_fail "the edit did not reach the work file"
e2e_keys f q
e2e_wait_for 'y/n' 5
e2e_keys y
# The text was changed: Quit asks whether to save it first; n leaves LAUFLICHT.M35 as it was.
e2e_wait_for 'Speichern j/n' 5
e2e_keys n
e2e_wait_for 'E2E_EXIT=0' 10
e2e_expect_alt off
echo "zeph_short_screen: ok"
