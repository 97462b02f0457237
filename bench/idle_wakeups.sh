#!/usr/bin/env bash
# Wake-ups per second of the idle viewer: starts build/zoomvane on the offscreen platform with
# a picture (the bundled sample unless one is given), lets it finish refining, then counts the
# context switches of all its threads over a quiet interval (/proc/PID/task/*/status,
# voluntary and involuntary together).
#
#   bench/idle_wakeups.sh [BUILD_DIR] [PICTURE] [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
picture="${2:-$root/data/sample.png}"
seconds="${3:-10}"
viewer="$build/zoomvane"
[ -x "$viewer" ] || { echo "missing $viewer: build first" >&2; exit 1; }

runtime="$(mktemp -d)"
home="$(mktemp -d)"
trap 'kill "$pid" 2> /dev/null || true; rm -rf "$runtime" "$home"' EXIT
chmod 700 "$runtime"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" HOME="$home" XDG_CONFIG_HOME="$home" \
  "$viewer" "$picture" > /dev/null 2>&1 &
pid=$!

switches() {
  local total=0 n
  for status in /proc/"$pid"/task/*/status; do
    n=$(awk '/ctxt_switches/ { s += $2 } END { print s + 0 }' "$status" 2> /dev/null || echo 0)
    total=$((total + n))
  done
  echo "$total"
}

sleep 5  # start-up and the first refinement
threads=$(ls /proc/"$pid"/task | wc -l)
before=$(switches)
sleep "$seconds"
after=$(switches)
echo "idle viewer: $threads threads, $(( (after - before) / seconds )) wake-ups per second" \
  "($((after - before)) context switches in ${seconds} s)"
