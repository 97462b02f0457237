#!/usr/bin/env bash
# Smoke test of held keys and buttons in the real window, under Xvfb with a window manager and
# the X server's own key repeat (on by default): Space, and then the middle button, held for 3 s
# at 4x in full screen show one steady frame without the dictionary and the sharp picture again
# once let go; a right-button drag pans and opens no menu, a right click opens it; and --help
# answers on the terminal.
#
# usage: smoke_held_keys.sh ZOOMVANE ZV_SCREEN PICTURE DICTIONARY
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/viewer-under-xvfb.sh"
run_under_xvfb ZV_HELD_KEYS_DISPLAY "$0" "$@"

zoomvane="$1" screen_tool="$2" picture="$3" dictionary="$4"
prepare_viewer "$zoomvane" "$dictionary"
fail() { echo "held keys: $*" >&2; exit 1; }

"$work/zoomvane" --help >"$work/help.txt" || fail "--help exited with $?"
head -n 1 "$work/help.txt" | grep -q '^Usage: zoomvane' || fail "--help printed no usage"
echo "held keys: --help exited 0 with the usage"

command -v openbox >/dev/null || fail "openbox is missing (scripts/deps.sh installs it)"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
trap '[[ -n "$pid" ]] && kill "$pid" 2>/dev/null; kill "$wm" 2>/dev/null; rm -rf "$work"' EXIT
sleep 1
start_viewer "$picture"
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
sleep 0.5
# Full screen: the larger the view, the longer a wrong frame would stay to be seen.
xdotool key F11
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"
[[ "$WIDTH" == 1280 ]] || fail "F11 did not fill the screen"

# A frame of the window's client area below the zoom box (whose caret blinks), as a checksum
# of its pixels.
frame() {
  "$screen_tool" grab "$work/frame.png" "$X" $((Y + 40)) "$WIDTH" $((HEIGHT - 40))
  md5sum <"$work/frame.png" | cut -d' ' -f1
}
# Waits until two frames half a second apart are the same; prints that frame.
settled() {
  local last="" now
  for _ in $(seq 1 40); do
    now="$(frame)"
    [[ "$now" == "$last" ]] && { echo "$now"; return 0; }
    last="$now"
    sleep 0.5
  done
  fail "the window never settled"
}

# 4x, typed into the zoom box, which has the focus.
xdotool type --delay 50 "4"
xdotool key Return
sharp="$(settled)"

# Holds $2 with xdotool's $1 for 3 s, frames taken all the while, then lets go with $3 ($4
# names it); fails unless every frame is the same and differs from the sharp picture, and the
# sharp picture comes back.
hold() {
  local down="$1" what="$2" up="$3" name="$4"
  xdotool "$down" "$what"
  sleep 0.4
  local first frames=0 changed=0 end
  first="$(frame)"
  end=$((SECONDS + 3))
  while ((SECONDS < end)); do
    [[ "$(frame)" == "$first" ]] || changed=$((changed + 1))
    frames=$((frames + 1))
    sleep 0.05
  done
  xdotool "$up" "$what"
  [[ "$first" != "$sharp" ]] || fail "holding $name did not change the view"
  ((changed == 0)) || fail "$changed of $frames frames differed while $name was held"
  echo "held keys: $name held for 3 s showed one steady frame ($frames frames)"
  [[ "$(settled)" == "$sharp" ]] || fail "letting go of $name did not bring back the sharp picture"
  echo "held keys: letting go of $name brought back the sharp picture"
}
hold keydown space keyup "Space (the server repeating it)"
xdotool mousemove $((X + 300)) $((Y + 240))
hold mousedown 2 mouseup "the middle button"

windows() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l; }
before="$(windows)"
xdotool mousemove $((X + 300)) $((Y + 240)) mousedown 3
for step in 1 2 3 4 5 6; do
  xdotool mousemove $((X + 300 - 10 * step)) $((Y + 240 - 5 * step))
  sleep 0.05
done
xdotool mouseup 3
sleep 1
[[ "$(windows)" == "$before" ]] || fail "a right-button drag opened the menu"
[[ "$(settled)" != "$sharp" ]] || fail "the right-button drag did not pan"
echo "held keys: a right-button drag panned and opened no menu"
xdotool click 3
opened=""
for _ in $(seq 1 20); do
  (("$(windows)" > before)) && { opened=yes; break; }
  sleep 0.1
done
[[ -n "$opened" ]] || fail "a right click opened no menu"
xdotool key Escape
kill -0 "$pid" || fail "the viewer has exited"
echo "held keys: a right click opened the menu"
