#!/usr/bin/env bash
# Takes docs/screenshot.png from the real window under Xvfb: the sample picture, zoomed three
# times around the boats with the wheel, once the refinement has finished.
# Uses the build in build/ (run scripts/build.sh first) and its SR.dic; without one, the
# small test dictionary stands in, so that no start-up message covers the window.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/docs/screenshot.png}"

source "$root/scripts/viewer-under-xvfb.sh"
run_under_xvfb ZV_SHOT_DISPLAY "$0" "$out"
dictionary="$root/build/SR.dic"
if [[ ! -f "$dictionary" ]]; then
  echo "screenshot: build/SR.dic is missing; using the test dictionary" >&2
  dictionary="$root/tests/fuzz/corpus/dictionary/valid_depth3.dic"
fi
prepare_viewer "$root/build/zoomvane" "$dictionary"
start_viewer "$root/data/sample.png"
# A click on the boats sets the zoom anchor; eight notches take the scale from 1 to 3.
zoom_in_at 235 240 8
sleep "${ZV_SHOT_WAIT:-20}"  # time for the refinement to finish
mkdir -p "$(dirname "$out")"
"$root/build/tests/app/zv_screen" grab "$out" "$X" "$Y" "$WIDTH" "$HEIGHT"
echo "screenshot: $out"
