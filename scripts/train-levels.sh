#!/usr/bin/env bash
# Trains the level files of a dictionary: for each level K from 2 to 6, the dictionary that
# Normal quality uses at level K in place of DICT, trained on what the levels below make of
# each picture of FOLDER shrunk by 2^K (zoomvane-train --level K --chain DICT), and written
# beside DICT as NAME.levelK, where the painter finds it. Each level is trained through the
# level files already written below it.
#
#   scripts/train-levels.sh DICT FOLDER [zoomvane-train options...]
#
# FOLDER holds the truths: photos at their resolution and drawings drawn large (for example
# links to training/train and training/edges-large, from scripts/fetch-training.sh); when it
# holds a folder levelK (scripts/draw-level-truths.sh draws them), level K is trained on that
# folder, truths drawn for that level, instead. Options such as --threads or --depth go to
# every level; ZV_LEVELS lists the levels to train (default "2 3 4 5 6"). Needs
# zoomvane-train from a build (ZV_BUILD_DIR, default build/).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
train="${ZV_BUILD_DIR:-$root/build}/zoomvane-train"
if [[ $# -lt 2 ]]; then
  echo "usage: scripts/train-levels.sh DICT FOLDER [zoomvane-train options...]" >&2
  exit 2
fi
dict="$1"
folder="$2"
shift 2
[[ -x "$train" ]] || { echo "train-levels: $train is missing: build first" >&2; exit 1; }
[[ -f "$dict" ]] || { echo "train-levels: no dictionary $dict" >&2; exit 1; }
for k in ${ZV_LEVELS:-2 3 4 5 6}; do
  out="${dict%.*}.level$k"
  echo "level $k -> $out" >&2
  truths="$folder"
  [[ -d "$folder/level$k" ]] && truths="$folder/level$k"
  "$train" "$@" --level "$k" --chain "$dict" "$truths" "$out"
done
