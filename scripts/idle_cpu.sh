#!/usr/bin/env bash
# Measures the CPU that the open viewer uses while idle, with its 1 ms timer running, under
# Xvfb: once with no picture and once with the sample picture zoomed to 3 and finished, the
# pointer resting over the window. Reads utime + stime from /proc over SECONDS (default 10).
# Uses build/zoomvane (run scripts/build.sh first) with the small test dictionary.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-10}"

if [[ -z "${ZV_IDLE_DISPLAY:-}" ]]; then
  exec env ZV_IDLE_DISPLAY=1 xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$seconds"
fi

work="$(mktemp -d)"
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cp "$root/build/zoomvane" "$work/"
cp "$root/tests/fuzz/corpus/dictionary/valid_depth3.dic" "$work/SR.dic"
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
ticks="$(getconf CLK_TCK)"

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# Percent of one core that process $1 uses over $seconds.
measure() {
  local before after start end
  before="$(cpu_ticks "$1")"
  start="$(date +%s.%N)"
  sleep "$seconds"
  after="$(cpu_ticks "$1")"
  end="$(date +%s.%N)"
  awk -v t="$((after - before))" -v hz="$ticks" -v s="$start" -v e="$end" \
    'BEGIN { printf "%.2f", 100 * t / hz / (e - s) }'
}

"$work/zoomvane" &
pid=$!
window="$(timeout 20 xdotool search --sync --onlyvisible --name '^Zoomvane   Ver' | head -n 1)"
sleep 2
echo "idle, no picture:                $(measure "$pid")% of one core"
kill "$pid"
wait "$pid" 2>/dev/null || true

"$work/zoomvane" "$root/data/sample.png" &
pid=$!
window="$(timeout 20 xdotool search --sync --onlyvisible --name '^Zoomvane   Ver' | head -n 1)"
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + 235)) $((Y + 240)) click 1
for _ in 1 2 3 4 5 6 7 8; do
  xdotool click 4
  sleep 0.1
done
sleep 10  # the refinement finishes
echo "idle, finished picture at 3x:    $(measure "$pid")% of one core"
