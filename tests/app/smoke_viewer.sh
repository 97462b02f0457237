#!/usr/bin/env bash
# Smoke test of the real window: starts the viewer under Xvfb on a picture, checks that the
# title names it, turns the wheel five notches over it with xdotool (scale 1 -> 2, the
# top-left corner kept in place) and checks that a screenshot of the window shows the picture
# magnified twice; then PageDown opens the next picture of the folder (the title follows) and
# F11 fills the screen.
#
# usage: smoke_viewer.sh ZOOMVANE ZV_SCREEN PICTURE DICTIONARY
# The viewer runs from a copy in a temporary folder with DICTIONARY as its SR.dic, so that no
# start-up message about a missing dictionary stands in front of the window.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/viewer-under-xvfb.sh"
run_under_xvfb ZV_SMOKE_DISPLAY "$0" "$@"

zoomvane="$1" screen_tool="$2" picture="$3" dictionary="$4"
prepare_viewer "$zoomvane" "$dictionary"
# A folder of two pictures to browse, the second one the later in natural order.
mkdir "$work/pictures"
cp "$picture" "$work/pictures/2.png"
cp "$picture" "$work/pictures/10.png"
start_viewer "$work/pictures/2.png"
echo "smoke: window $window at $X,$Y, $WIDTH x $HEIGHT"
[[ "$WIDTH" == 632 && "$HEIGHT" == 476 ]] || { echo "smoke: unexpected client size" >&2; exit 1; }

# Waits until the window's title is $1.
expect_title() {
  for _ in $(seq 1 50); do
    [[ "$(xdotool getwindowname "$window")" == "$1" ]] && return 0
    sleep 0.1
  done
  echo "smoke: the title is \"$(xdotool getwindowname "$window")\", not \"$1\"" >&2
  exit 1
}
expect_title "2.png - Zoomvane   Ver.2015.3.27"

xdotool mousemove $((X + 300)) $((Y + 240))
sleep 0.5
for _ in 1 2 3 4 5; do
  xdotool click 4
  sleep 0.2
done

magnified=""
for _ in $(seq 1 30); do
  kill -0 "$pid" || { echo "smoke: the viewer has exited" >&2; exit 1; }
  "$screen_tool" grab "$work/shot.png" "$X" "$Y" "$WIDTH" "$HEIGHT"
  if "$screen_tool" magnified "$work/shot.png" "$picture" 2; then
    echo "smoke: the window shows the picture magnified twice"
    magnified=yes
    break
  fi
  sleep 1
done
[[ -n "$magnified" ]] || { echo "smoke: the window never showed the picture magnified" >&2; exit 1; }

# Keys go to the window that has the input focus; there is no window manager to give it.
xdotool windowfocus --sync "$window"
sleep 0.3
xdotool key Next
expect_title "10.png - Zoomvane   Ver.2015.3.27"
echo "smoke: PageDown opened the next picture of the folder"

# Full screen is the window manager's to grant: one comes in now, after the checks that rely
# on the window's plain placement.
command -v openbox >/dev/null || { echo "openbox is missing (scripts/deps.sh installs it)" >&2; exit 1; }
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
trap '[[ -n "$pid" ]] && kill "$pid" 2>/dev/null; kill "$wm" 2>/dev/null; rm -rf "$work"' EXIT
sleep 1
xdotool windowfocus --sync "$window"
sleep 0.3

# Waits until the window's client is $1 x $2.
expect_size() {
  for _ in $(seq 1 50); do
    eval "$(xdotool getwindowgeometry --shell "$window")"
    [[ "$WIDTH" == "$1" && "$HEIGHT" == "$2" ]] && return 0
    sleep 0.1
  done
  echo "smoke: the window is $WIDTH x $HEIGHT, not $1 x $2" >&2
  exit 1
}
xdotool key F11
expect_size 1280 800
echo "smoke: F11 filled the screen"
xdotool key F11
expect_size 632 476
kill -0 "$pid" || { echo "smoke: the viewer has exited" >&2; exit 1; }
echo "smoke: F11 again gave the window back its size"
