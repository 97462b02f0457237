#!/usr/bin/env bash
# Benchmark of the batch upscaler's streamed output: a textured 2048 x 768 picture magnified 8
# times (16384 x 6144, 100 megapixels) to PNG, TIFF and BMP. For each format: the wall time of
# the whole run and its peak memory (resident set), and the encoding rate of the format's
# stream writer alone on the same output (all cores, as the tool uses them).
#
#   bench/upscale_formats_bench.sh [BUILD_DIR]
#
# The picture is a mosaic of 4 x 2 centre crops at their own resolution from training/validate
# (scripts/fetch-training.sh fetches them), or of data/sample.png and data/photo-1mp.jpg when
# that folder is missing; the script says which. The dictionary is data/SR.dic. Outputs go to
# a temporary folder removed at the end (some 700 MB while it runs). The machine is shared and
# noisy: compare figures from one run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
tool="$build/zoomvane-upscale"
inputs="$build/bench/upscale_inputs"
for program in "$tool" "$inputs"; do
  [ -x "$program" ] || { echo "missing $program: build first" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mapfile -t pictures < <(find "$root/training/validate" -maxdepth 1 -type f \
  \( -name '*.jpg' -o -name '*.png' \) 2>/dev/null | sort | head -8)
if [ "${#pictures[@]}" -ge 8 ]; then
  echo "picture: mosaic of 8 crops from training/validate"
else
  pictures=("$root/data/sample.png" "$root/data/photo-1mp.jpg")
  pictures=("${pictures[@]}" "${pictures[@]}" "${pictures[@]}" "${pictures[@]}")
  echo "picture: mosaic of crops from data/sample.png and data/photo-1mp.jpg"
fi
"$inputs" mosaic "$work/mosaic.png" 2048 768 "${pictures[@]}"
threads="$(nproc)"

printf "%-6s %10s %12s %14s %s\n" "format" "wall" "peak RSS" "encoding" "tool's summary"
for format in png tif bmp; do
  out="$work/out.$format"
  /usr/bin/time -v -o "$work/time.txt" "$tool" -d "$root/data/SR.dic" -s 8 "$work/mosaic.png" \
    -o "$out" 2> "$work/err.txt" || { cat "$work/err.txt" >&2; exit 1; }
  wall="$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")"
  rss="$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$work/time.txt")"
  summary="$(grep ' -> ' "$work/err.txt" | tail -1 | sed -E 's/.*level/level/')"
  # The writer alone, from the PNG of the same output.
  [ "$format" = png ] && cp "$out" "$work/reference.png"
  rate="$("$inputs" encode "$format" "$work/reference.png" "$work/encoded.$format" "$threads" |
    sed -E 's/.* ([0-9.]+ MP\/s)/\1/')"
  rm -f "$out" "$work/encoded.$format"
  printf "%-6s %10s %9s MB %14s %s\n" "$format" "$wall" "$rss" "$rate" "$summary"
done
