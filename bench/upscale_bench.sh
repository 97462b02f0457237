#!/usr/bin/env bash
# Benchmark of the batch upscaler on the 1-megapixel benchmark photo at 2x, 4x and 8x: wall
# time, peak memory (resident set) and tiles per second, without a dictionary, with a
# synthetic depth-16 dictionary, and with data/SR.dic when it exists; and, for reference, the
# same magnification by Qt's smooth scaling (load, scale, save as PNG, as the tool does).
#
#   bench/upscale_bench.sh [BUILD_DIR] [--large]
#
# --large adds the memory measurement of a 4000 x 3000 picture magnified 8 times (an output
# of 32000 x 24000, 3 GB in RGBA): several minutes and some 4 GB of memory.
# Every run writes its PNG to a temporary folder that is removed at the end. The machine is
# shared and noisy: compare figures from one run of this script.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
large=0
for arg in "$@"; do
  case "$arg" in
    --large) large=1 ;;
    *) build="$(cd "$arg" && pwd)" ;;
  esac
done
tool="$build/zoomvane-upscale"
inputs="$build/bench/upscale_inputs"
for program in "$tool" "$inputs"; do
  [ -x "$program" ] || { echo "missing $program: build first" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A copy of the tool in a folder without SR.dic runs without a dictionary.
mkdir "$work/bin"
cp "$tool" "$work/bin/"
"$inputs" dictionary "$work/synthetic16.dic" 16
photo="$root/data/photo-1mp.jpg"

# Runs the tool under /usr/bin/time and prints one row of the table.
#   measure LABEL SCALE INPUT [tool options...]
measure() {
  local label="$1" scale="$2" input="$3"
  shift 3
  rm -f "$work/out.png"
  /usr/bin/time -v -o "$work/time.txt" "$work/bin/zoomvane-upscale" -s "$scale" "$@" \
    "$input" -o "$work/out.png" 2> "$work/err.txt" || { cat "$work/err.txt" >&2; return 1; }
  local wall rss summary tiles render rate
  wall="$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")"
  rss="$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$work/time.txt")"
  summary="$(grep ' -> ' "$work/err.txt" | tail -1)"
  tiles="$(sed -E 's/.* ([0-9]+) tiles in .*/\1/' <<< "$summary")"
  render="$(sed -E 's/.* tiles in ([^(]+) \(.*/\1/' <<< "$summary")"
  rate="$(sed -E 's/.*\(([0-9]+) tiles\/s\).*/\1/' <<< "$summary")"
  printf "%-24s %5sx %10s %9s MB %8s %10s %10s\n" "$label" "$scale" "$wall" "$rss" "$tiles" \
    "$render" "$rate"
}

qt_reference() {
  local scale="$1" input="$2"
  /usr/bin/time -v -o "$work/time.txt" "$inputs" qt-scale "$input" "$scale" "$work/qt.png" \
    > "$work/qt.txt"
  local wall rss seconds
  wall="$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")"
  rss="$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$work/time.txt")"
  seconds="$(sed -E 's/.*: ([0-9.]+) s/\1/' "$work/qt.txt")"
  printf "%-24s %5sx %10s %9s MB %8s %10s %10s\n" "Qt smooth scaling" "$scale" "$wall" "$rss" \
    "-" "$seconds s" "-"
}

printf "%-24s %6s %10s %12s %8s %10s %10s\n" "dictionary" "scale" "wall" "peak RSS" "tiles" \
  "render" "tiles/s"
for scale in 2 4 8; do
  measure "none" "$scale" "$photo"
  measure "synthetic depth 16" "$scale" "$photo" -d "$work/synthetic16.dic"
  if [ -f "$root/data/SR.dic" ]; then
    measure "shipped SR.dic" "$scale" "$photo" -d "$root/data/SR.dic"
  fi
  qt_reference "$scale" "$photo"
done

if [ "$large" = 1 ]; then
  "$inputs" picture "$work/large.png" 4000 3000
  echo "4000 x 3000 at 8x (output 32000 x 24000, 2,929 MiB in RGBA; the limit is that + 1,024 MiB):"
  dictionary=("-d" "$work/synthetic16.dic")
  [ -f "$root/data/SR.dic" ] && dictionary=("-d" "$root/data/SR.dic")
  measure "large, ${dictionary[1]##*/}" 8 "$work/large.png" "${dictionary[@]}"
fi
