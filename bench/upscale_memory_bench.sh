#!/usr/bin/env bash
# Peak resident memory of the batch upscaler on the pictures that cost the most memory for
# their size, all threads, noise reduction off, with data/SR.dic:
#   photo     a 12000 x 9000 JPEG (108 megapixels) at 2x to PNG
#   thin      a 100000 x 1 PNG at 16x, and a 1048576 x 64 PNG at 2x
#   claiming  a BMP of 88 bytes whose header claims 4194328 x 16 pixels, at 2x
#   square    a 20000 x 20000 PNG at 0.25 (only with --square)
#   giga      a 40000 x 25000 PNG (a gigapixel) at 2x to PNG (only with --giga: it writes 5 GB)
# Each row gives the outcome (the tool's exit status), the wall time and the peak resident set.
#
#   bench/upscale_memory_bench.sh [BUILD_DIR] [--tool UPSCALER] [--square] [--giga] [--no-claiming]
#
# --no-claiming leaves the claiming BMP out: a build that decodes and magnifies it peaks at some
# 15 GB.
# --tool measures another build of zoomvane-upscale (an earlier commit's, say) on the same
# inputs. Inputs and outputs go to a temporary folder that is removed at the end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
tool=""
square=0
giga=0
claiming=1
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) tool="$(realpath "$2")"; shift ;;
    --square) square=1 ;;
    --giga) giga=1 ;;
    --no-claiming) claiming=0 ;;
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

"$inputs" picture "$work/photo.jpg" 12000 9000
"$inputs" stripes "$work/thin-line.png" 100000 1
"$inputs" stripes "$work/thin-band.png" 1048576 64
"$inputs" claiming-bmp "$work/claiming.bmp" 4194328 16
[ "$square" = 1 ] && "$inputs" stripes "$work/square.png" 20000 20000
[ "$giga" = 1 ] && "$inputs" stripes "$work/giga.png" 40000 25000

#   measure LABEL SCALE INPUT OUTPUT
measure() {
  local label="$1" scale="$2" input="$3" output="$4" status=0
  rm -f "$work/$output"
  "$inputs" time "$work/time.txt" "$tool" -s "$scale" -n none -d "$root/data/SR.dic" \
    "$input" -o "$work/$output" 2> "$work/err.txt" > /dev/null || status=$?
  local wall user system rss
  read -r wall user system rss < "$work/time.txt"
  printf "%-34s %5sx  exit %3d %9.2f s %8.0f MB\n" "$label" "$scale" "$status" "$wall" \
    "$(awk -v r="$rss" 'BEGIN { print r / 1024 }')"
  [ "$status" = 0 ] || sed 's/^/    /' "$work/err.txt" | tail -2
}

printf "%-34s %6s  %8s %11s %11s\n" "picture" "scale" "outcome" "wall" "peak RSS"
measure "12000 x 9000 JPEG -> PNG" 2 "$work/photo.jpg" out.png
measure "100000 x 1 PNG -> PNG" 16 "$work/thin-line.png" out.png
measure "1048576 x 64 PNG -> PNG" 2 "$work/thin-band.png" out.png
[ "$claiming" = 1 ] && measure "88-byte BMP claiming 4194328 x 16" 2 "$work/claiming.bmp" out.png
[ "$square" = 1 ] && measure "20000 x 20000 PNG -> PNG" 0.25 "$work/square.png" out.png
[ "$giga" = 1 ] && measure "40000 x 25000 PNG -> PNG" 2 "$work/giga.png" out.png
exit 0
