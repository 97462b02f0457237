#!/usr/bin/env bash
# Smoke test of the real window: starts the viewer under Xvfb on a picture, turns the wheel
# five notches over it with xdotool (scale 1 -> 2, the top-left corner kept in place) and
# checks that a screenshot of the window shows the picture magnified twice.
#
# usage: smoke_viewer.sh ZOOMVANE ZV_SCREEN PICTURE DICTIONARY
# The viewer runs from a copy in a temporary folder with DICTIONARY as its SR.dic, so that no
# start-up message about a missing dictionary stands in front of the window.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/viewer-under-xvfb.sh"
run_under_xvfb ZV_SMOKE_DISPLAY "$0" "$@"

zoomvane="$1" screen_tool="$2" picture="$3" dictionary="$4"
prepare_viewer "$zoomvane" "$dictionary"
start_viewer "$picture"
echo "smoke: window $window at $X,$Y, $WIDTH x $HEIGHT"
[[ "$WIDTH" == 632 && "$HEIGHT" == 476 ]] || { echo "smoke: unexpected client size" >&2; exit 1; }

xdotool mousemove $((X + 300)) $((Y + 240))
sleep 0.5
for _ in 1 2 3 4 5; do
  xdotool click 4
  sleep 0.2
done

for _ in $(seq 1 30); do
  kill -0 "$pid" || { echo "smoke: the viewer has exited" >&2; exit 1; }
  "$screen_tool" grab "$work/shot.png" "$X" "$Y" "$WIDTH" "$HEIGHT"
  if "$screen_tool" magnified "$work/shot.png" "$picture" 2; then
    echo "smoke: the window shows the picture magnified twice"
    exit 0
  fi
  sleep 1
done
echo "smoke: the window never showed the picture magnified" >&2
exit 1
