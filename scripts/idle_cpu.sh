#!/usr/bin/env bash
# Measures the CPU that the open viewer uses while idle, with its 1 ms timer running, under
# Xvfb: once with no picture and once with the sample picture zoomed to 3 and finished, the
# pointer resting over the window. Reads utime + stime from /proc over SECONDS (default 10).
# Uses build/zoomvane (run scripts/build.sh first) with the small test dictionary.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-10}"

source "$root/scripts/viewer-under-xvfb.sh"
run_under_xvfb ZV_IDLE_DISPLAY "$0" "$seconds"
prepare_viewer "$root/build/zoomvane" "$root/tests/fuzz/corpus/dictionary/valid_depth3.dic"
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

start_viewer
sleep 2
echo "idle, no picture:                $(measure "$pid")% of one core"
kill "$pid"
wait "$pid" 2>/dev/null || true

start_viewer "$root/data/sample.png"
zoom_in_at 235 240 8 0.1
sleep 10  # the refinement finishes
echo "idle, finished picture at 3x:    $(measure "$pid")% of one core"
