#!/usr/bin/env bash
# Benchmark of the batch upscaler's threads: a 4x magnification of a textured 2048 x 768 mosaic
# of the held-out photos (training/validate, from scripts/fetch-training.sh), BMP in and out,
# noise reduction off, with -j 1 and -j 2 (or the counts given), alternated ROUNDS times
# (default 3). Prints each run's wall and CPU time, the median wall time of each count, its
# ratio to -j 1, and checks that every count wrote the same bytes.
#
#   bench/upscale_threads_bench.sh [BUILD_DIR] [ROUNDS] [COUNTS...]
#
# The machine is shared and noisy: compare figures from one run of this script.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
rounds="${2:-3}"
shift $(( $# > 2 ? 2 : $# ))
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(1 2)
tool="$build/zoomvane-upscale"
inputs="$build/bench/upscale_inputs"
for program in "$tool" "$inputs"; do
  [ -x "$program" ] || { echo "missing $program: build first" >&2; exit 1; }
done
validate="$root/training/validate"
[ -d "$validate" ] || { echo "training/validate is missing: run scripts/fetch-training.sh" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$inputs" textured-mosaic "$work/textured.bmp" 2048 768 "$validate" 2> /dev/null
dictionary=()
[ -f "$root/data/SR.dic" ] && dictionary=(-d "$root/data/SR.dic")

printf "%-6s %-6s %9s %9s\n" "round" "-j" "wall" "cpu"
for round in $(seq "$rounds"); do
  for j in "${counts[@]}"; do
    /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$tool" -s 4 -n none -j "$j" --force \
      "${dictionary[@]}" "$work/textured.bmp" -o "$work/out-$j.bmp" 2> "$work/err.txt" ||
      { cat "$work/err.txt" >&2; exit 1; }
    read -r wall user system < "$work/time.txt"
    echo "$j $wall" >> "$work/walls.txt"
    awk -v r="$round" -v j="$j" -v w="$wall" -v u="$user" -v s="$system" \
      'BEGIN { printf "%-6s %-6s %7.2f s %7.2f s\n", r, j, w, u + s }'
  done
done

echo
first="${counts[0]}"
for j in "${counts[@]}"; do
  median="$(awk -v j="$j" '$1 == j { print $2 }' "$work/walls.txt" | sort -n |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')"
  echo "$j $median" >> "$work/medians.txt"
done
base="$(awk -v j="$first" '$1 == j { print $2 }' "$work/medians.txt")"
while read -r j median; do
  awk -v j="$j" -v m="$median" -v b="$base" -v f="$first" \
    'BEGIN { printf "-j %-4s median %6.2f s, %.2fx the speed of -j %s\n", j, m, b / m, f }'
done < "$work/medians.txt"
for j in "${counts[@]}"; do
  cmp -s "$work/out-$first.bmp" "$work/out-$j.bmp" ||
    { echo "-j $j wrote different bytes from -j $first" >&2; exit 1; }
done
echo "outputs byte-identical"
