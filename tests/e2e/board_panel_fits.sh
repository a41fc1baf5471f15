#!/usr/bin/env bash
# The board panel is complete in either place a terminal leaves beside the 80 x 25 screen: the
# 22 columns right of it (102 x 25) and the three rows below it (80 x 28), where the lines
# stand side by side. A click on a lamp of P3 pulls that pin low (a triangle, P3 reads $FE),
# a second click lets it go; the screen's own cells stay as they were.
#   board_panel_fits.sh ZEPH DATADIR
zeph=$(realpath "$1")
data=$(realpath "$2")
. "$(dirname "$0")/lib.sh"

menu='File.*Edit.*Compile.*Run'
# The SGR mouse report of a press and release of the left button at column $1, row $2.
click() {
  e2e_keys -l $'\e[<0;'"$1;$2M"
  e2e_keys -l $'\e[<0;'"$1;$2m"
}

# Every line of the loader's panel of an 80535 is on the screen, whole.
expect_complete() {
  local line
  for line in 'Board: Lader' '76543210' 'P1  \$FF ●●●●●●●●' 'P3  \$FF ●●●●●●●●' \
              'P4  \$FF ●●●●●●●●' 'P5  \$FF ●●●●●●●●'; do
    e2e_wait_for "$line" 5
  done
}

screen_rows() { e2e_screen | head -25 | cut -c1-80; }

for size in 102x25 80x28; do
  cols=${size%x*} rows=${size#*x}
  e2e_start "$cols" "$rows"
  e2e_run "clear; ZEPH_COM2=sim ZEPH_DATA='$data' '$zeph' 2"
  e2e_wait_row 2 "$menu" 20
  expect_complete
  before=$(screen_rows)
  # Where the lamp of P3.0 is: right of the screen on its fourth row, or below it in the
  # second column of lines (each 16 wide and one apart).
  if [ "$size" = 102x25 ]; then col=97 row=4; else col=33 row=26; fi
  click "$col" "$row"
  e2e_wait_for 'P3  \$FE ●●●●●●●▼' 5
  [ "$(screen_rows)" = "$before" ] || e2e_fail "$size: the click changed the screen's cells"
  click "$col" "$row"
  e2e_wait_for 'P3  \$FF ●●●●●●●●' 5
  e2e_keys f
  e2e_wait_for 'Quit' 5
  e2e_keys q
  e2e_wait_for 'y/n' 5
  e2e_keys y
  e2e_wait_for 'E2E_EXIT=0' 10
  e2e_stop
done
echo "board_panel_fits: ok"
