#!/usr/bin/env bash
# Benchmark of the batch upscaler as a whole process, one core (-j 1), noise reduction off,
# BMP in and out, on two kinds of content:
#   textured  a mosaic of the most textured 256 x 192 cells of the held-out photos at native
#             resolution (training/validate, from scripts/fetch-training.sh): 2048 x 1152 at
#             2x and 4x, 1024 x 576 at 8x (an output of 8192 x 4608)
#   smooth    the benchmark photo of cups in data/ (1280 x 800)
# at 2x, 4x and 8x, with data/SR.dic, a synthetic depth-16 dictionary and none. Each row gives
# the wall time, the CPU time (user + system), output megapixels per CPU second, the peak
# resident set and the tool's own tile count and rate, from the run of median CPU time among
# --runs runs (3 unless given; timed to the microsecond).
#
#   bench/upscale_bench.sh [BUILD_DIR] [--runs N] [--tool UPSCALER] [--large]
#
# --tool measures another build of zoomvane-upscale (an earlier commit's, say) on the same
# inputs, made with BUILD_DIR's helper.
# --large adds the memory measurement of a 4000 x 3000 picture magnified 8 times (an output
# of 32000 x 24000, 3 GB in RGBA, written as PNG): several minutes and some 4 GB of memory.
# Outputs go to a temporary folder that is removed at the end. The machine is shared and
# noisy: compare figures from one run of this script.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
tool=""
large=0
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --large) large=1 ;;
    --runs) runs="$2"; shift ;;
    --tool) tool="$(realpath "$2")"; shift ;;
    *) build="$(cd "$1" && pwd)" ;;
  esac
  shift
done
tool="${tool:-$build/zoomvane-upscale}"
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
"$inputs" picture "$work/cups.bmp" 1280 800
validate="$root/training/validate"
if [ -d "$validate" ]; then
  "$inputs" textured-mosaic "$work/textured.bmp" 2048 1152 "$validate" 2> /dev/null
  "$inputs" textured-mosaic "$work/textured-small.bmp" 1024 576 "$validate" 2> /dev/null
else
  echo "training/validate is missing: run scripts/fetch-training.sh for the textured rows" >&2
fi

# Runs the tool `runs` times and prints one row of the table, from the run of median CPU time.
#   measure CONTENT DICTIONARY SCALE INPUT [tool options...]
measure() {
  local content="$1" label="$2" scale="$3" input="$4"
  shift 4
  local run
  : > "$work/times.txt"
  for run in $(seq "$runs"); do
    rm -f "$work/out.bmp"
    "$inputs" time "$work/time.txt" "$work/bin/zoomvane-upscale" -s "$scale" -n none -j 1 "$@" \
      "$input" -o "$work/out.bmp" 2> "$work/err.txt" ||
      { cat "$work/err.txt" >&2; return 1; }
    echo "$(cat "$work/time.txt") $run" >> "$work/times.txt"
    cp "$work/err.txt" "$work/err-$run.txt"
  done
  local wall user system rss median summary size tiles rate
  read -r wall user system rss median < <(awk '{ print $0, $2 + $3 }' "$work/times.txt" |
    sort -g -k6 | awk -v n="$runs" 'NR == int((n + 1) / 2) { print $1, $2, $3, $4, $5 }')
  cp "$work/err-$median.txt" "$work/err.txt"
  summary="$(grep ' -> ' "$work/err.txt" | tail -1)"
  size="$(sed -E 's/.* -> ([0-9]+) x ([0-9]+), level.*/\1 \2/' <<< "$summary")"
  tiles="$(sed -E 's/.* ([0-9]+) tiles in .*/\1/' <<< "$summary")"
  rate="$(sed -E 's/.*\(([0-9]+) tiles\/s\).*/\1/' <<< "$summary")"
  awk -v c="$content" -v d="$label" -v s="$scale" -v w="$wall" -v u="$user" -v y="$system" \
    -v r="$rss" -v size="$size" -v t="$tiles" -v rate="$rate" 'BEGIN {
      split(size, wh, " "); cpu = u + y; mp = wh[1] * wh[2] / 1e6
      printf "%-9s %-19s %3sx %7.3f s %7.3f s %8.1f %7.0f MB %8s %9s\n", c, d, s, w, cpu,
        mp / cpu, r / 1024, t, rate }'
}

printf "%-9s %-19s %4s %9s %9s %8s %10s %8s %9s\n" "content" "dictionary" "scale" "wall" \
  "cpu" "MP/cpu-s" "peak RSS" "tiles" "tiles/s"
for scale in 2 4 8; do
  rows=("smooth $work/cups.bmp")
  textured="$work/textured.bmp"
  [ "$scale" = 8 ] && textured="$work/textured-small.bmp"
  [ -f "$textured" ] && rows=("textured $textured" "${rows[@]}")
  for row in "${rows[@]}"; do
    read -r content input <<< "$row"
    if [ -f "$root/data/SR.dic" ]; then
      measure "$content" "SR.dic" "$scale" "$input" -d "$root/data/SR.dic"
    fi
    measure "$content" "synthetic depth 16" "$scale" "$input" -d "$work/synthetic16.dic"
    measure "$content" "none" "$scale" "$input"
  done
done

if [ "$large" = 1 ]; then
  "$inputs" picture "$work/large.png" 4000 3000
  echo "4000 x 3000 at 8x (output 32000 x 24000, 2,929 MiB in RGBA; the limit is that + 1,024 MiB):"
  dictionary=("-d" "$work/synthetic16.dic")
  [ -f "$root/data/SR.dic" ] && dictionary=("-d" "$root/data/SR.dic")
  rm -f "$work/out.png"
  /usr/bin/time -f "%e s wall, %M KB peak RSS" "$work/bin/zoomvane-upscale" -s 8 -n none \
    "${dictionary[@]}" "$work/large.png" -o "$work/out.png"
fi
