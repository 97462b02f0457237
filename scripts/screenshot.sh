#!/usr/bin/env bash
# Takes docs/screenshot.png from the real window under Xvfb: the sample picture, zoomed three
# times around the boats with the wheel, once the refinement has finished.
# Uses the build in build/ (run scripts/build.sh first) and its SR.dic; without one, the
# small test dictionary stands in, so that no start-up message covers the window.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/docs/screenshot.png}"

if [[ -z "${ZV_SHOT_DISPLAY:-}" ]]; then
  exec env ZV_SHOT_DISPLAY=1 xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$out"
fi

work="$(mktemp -d)"
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cp "$root/build/zoomvane" "$work/"
if [[ -f "$root/build/SR.dic" ]]; then
  cp "$root/build/SR.dic" "$work/"
else
  echo "screenshot: build/SR.dic is missing; using the test dictionary" >&2
  cp "$root/tests/fuzz/corpus/dictionary/valid_depth3.dic" "$work/SR.dic"
fi
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

"$work/zoomvane" "$root/data/sample.png" &
pid=$!
window="$(timeout 20 xdotool search --sync --onlyvisible --name '^Zoomvane   Ver' | head -n 1)"
eval "$(xdotool getwindowgeometry --shell "$window")"
# A click on the boats sets the zoom anchor; eight notches take the scale from 1 to 3.
xdotool mousemove $((X + 235)) $((Y + 240)) click 1
for _ in 1 2 3 4 5 6 7 8; do
  xdotool click 4
  sleep 0.2
done
sleep "${ZV_SHOT_WAIT:-20}"  # time for the refinement to finish
mkdir -p "$(dirname "$out")"
"$root/build/tests/app/zv_screen" grab "$out" "$X" "$Y" "$WIDTH" "$HEIGHT"
echo "screenshot: $out"
