#!/usr/bin/env bash
# What Best quality costs in the batch tool: a textured mosaic of the held-out photos
# (training/validate, from scripts/fetch-training.sh), 1024 x 576, magnified 2x and 4x with
# data/SR.dic, BMP in and out, noise reduction off, Normal against --ensemble, with -j 1 and
# -j 2, alternated, ROUNDS times (3 unless given). Prints wall and CPU time per run, timed to
# the microsecond, and the Best / Normal ratio of the median wall times for each scale and
# thread count.
#
#   bench/ensemble_bench.sh [BUILD_DIR] [ROUNDS]
#
# The machine is shared and noisy: compare figures from one run of this script.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
rounds="${2:-3}"
tool="$build/zoomvane-upscale"
inputs="$build/bench/upscale_inputs"
for program in "$tool" "$inputs"; do
  [ -x "$program" ] || { echo "missing $program: build first" >&2; exit 1; }
done
validate="$root/training/validate"
[ -d "$validate" ] || { echo "training/validate is missing: run scripts/fetch-training.sh" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$inputs" textured-mosaic "$work/textured.bmp" 1024 576 "$validate" 2> /dev/null

printf "%-6s %-3s %-7s %9s %9s\n" "scale" "-j" "quality" "wall" "cpu"
for round in $(seq "$rounds"); do
  for scale in 2 4; do
    for j in 1 2; do
      for quality in Normal Best; do
        extra=()
        [ "$quality" = Best ] && extra=(--ensemble)
        "$inputs" time "$work/time.txt" "$tool" -s "$scale" -n none -j "$j" --force \
          -d "$root/data/SR.dic" "${extra[@]}" "$work/textured.bmp" -o "$work/out.bmp" \
          2> "$work/err.txt" || { cat "$work/err.txt" >&2; exit 1; }
        read -r wall user system _ < "$work/time.txt"
        echo "$scale $j $quality $wall" >> "$work/walls.txt"
        awk -v s="$scale" -v j="$j" -v q="$quality" -v w="$wall" -v u="$user" -v y="$system" \
          'BEGIN { printf "%-6s %-3s %-7s %7.3f s %7.3f s\n", s "x", j, q, w, u + y }'
      done
    done
  done
done
echo
sort -k1,1n -k2,2n -k3,3 -k4,4g "$work/walls.txt" | awk '
  { key = $1 " " $2 " " $3; walls[key, ++n[key]] = $4 }
  END {
    for (key in n) median[key] = walls[key, int((n[key] + 1) / 2)]
    for (s = 2; s <= 4; s *= 2) for (j = 1; j <= 2; ++j)
      printf "%dx -j %d: Best takes %.1fx the time of Normal (median %.3f / %.3f s)\n", s, j,
        median[s " " j " Best"] / median[s " " j " Normal"], median[s " " j " Best"],
        median[s " " j " Normal"] }'
