#!/usr/bin/env bash
# Sets up the edge benchmark started from the vectors at a larger scale: what a chain's upper
# levels make of drawings whose first levels were perfect. For each start S (2, 4, 8, 16, 32;
# ZV_STARTS lists others), OUT_DIR/startS/ holds, for every drawing of EDGES_DIR that has a
# picture at S, that picture as the base (NAME.png) and the truths beyond S renamed for the
# factor that is left (NAME.x64+60+60.png from S = 4 becomes NAME.x16+240+240.png). A window at
# S (the edge benchmark has only windows at 32x) is the base of the truths over the same window.
#
#   scripts/edges-from-vectors.sh DICT [EDGES_DIR] [OUT_DIR]
#       (default training/edges-validate and training/edges-from-vectors)
#
# DICT is a dictionary whose drawings' chain sits beside it (SR.dic: SR.art, SR.art.level2 ...
# SR.art.level6). OUT_DIR/startS/chain/ gets that chain shifted down to the levels left
# (SR.dic the file of level log2(S) + 1, SR.level2 the next, ...), so that the quality tool runs
# each level's file at its own level:
#
#   for s in 2 4 8 16 32; do
#     zoomvane-quality --engine --levels --normal-only --dict OUT_DIR/start$s/chain/SR.dic \
#         --dict data/SR.art --dict data/SR.dic --edges OUT_DIR/start$s
#   done
#
# (data/SR.art alone: the drawings' first level at every level; data/SR.dic: the photos'.)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ $# -lt 1 || ! -f "$1" ]]; then
  echo "usage: edges-from-vectors.sh DICT [EDGES_DIR] [OUT_DIR]" >&2
  exit 2
fi
dict="$1"
edges="${2:-$root/training/edges-validate}"
out="${3:-$root/training/edges-from-vectors}"
art="${dict%.*}.art"
[[ -f "$art" ]] || { echo "edges-from-vectors: no drawings' chain beside $dict ($art)" >&2; exit 2; }
[[ -d "$edges" ]] || { echo "edges-from-vectors: no folder $edges" >&2; exit 2; }

# The width of a PNG, from its header.
width_of() { od -An -tu1 -j16 -N4 "$1" | awk '{print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4}'; }

for s in ${ZV_STARTS:-2 4 8 16 32}; do
  level=0
  while (((1 << level) < s)); do level=$((level + 1)); done
  if (((1 << level) != s || level < 1 || level > 5)); then
    echo "edges-from-vectors: a start is 2, 4, 8, 16 or 32, not $s" >&2
    exit 2
  fi
  dir="$out/start$s"
  rm -rf "$dir"
  mkdir -p "$dir/chain"
  # Level k of the chain is the file of level k + log2(S); the drawings' first level stands in
  # where the chain has no file.
  for k in $(seq $((level + 1)) 6); do
    file="$art.level$k"
    [[ -f "$file" ]] || file="$art"
    if ((k == level + 1)); then
      cp "$file" "$dir/chain/SR.dic"
    else
      cp "$file" "$dir/chain/SR.level$((k - level))"
    fi
  done
  count=0
  for base in "$edges"/*.png; do
    name="$(basename "$base" .png)"
    [[ "$name" == *.x* ]] && continue
    for truth in "$edges/$name".x*.png; do
      [[ -e "$truth" ]] || continue
      suffix="${truth##*/"$name".x}"
      suffix="${suffix%.png}"
      factor="${suffix%%+*}"
      ((factor > s)) || continue
      if [[ "$suffix" == *+* ]]; then
        at="${suffix#*+}"
        x="${at%%+*}"
        y="${at#*+}"
      else
        at=""
      fi
      if [[ -f "$edges/$name.x$s.png" ]]; then
        cp "$edges/$name.x$s.png" "$dir/$name.png"
        if [[ -n "$at" ]]; then
          cp "$truth" "$dir/$name.x$((factor / s))+$((x * s))+$((y * s)).png"
        else
          cp "$truth" "$dir/$name.x$((factor / s)).png"
        fi
      elif [[ -n "$at" && -f "$edges/$name.x$s+$x+$y.png" ]] &&
        (($(width_of "$truth") * s == $(width_of "$edges/$name.x$s+$x+$y.png") * factor)); then
        # The same window at S: the truth is the whole of its magnification.
        cp "$edges/$name.x$s+$x+$y.png" "$dir/$name.png"
        cp "$truth" "$dir/$name.x$((factor / s)).png"
      else
        continue
      fi
      count=$((count + 1))
    done
  done
  echo "edges-from-vectors: $dir: $count truths, the chain from level $((level + 1))"
done
