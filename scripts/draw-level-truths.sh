#!/usr/bin/env bash
# Draws, for each level K of the pyramid (2 to 6), training truths for a drawings' level file
# whose base pictures look like the drawings people magnify: drawings 160 to 288 pixels wide,
# text pages of about 250 x 190 and screenshots, slides and comic pages at their native size,
# each drawn from its vectors 2^K times larger over a window of about 1536 / 2^K base pixels
# (the whole picture where it is smaller), so that the trainer's shrink by 2^K gives back a
# piece of such a base picture and the truth stays as sharp as the vectors at the level's
# scale. Only the "train" sources of scripts/edge-sources.txt are used, checked as
# scripts/fetch-edges.sh checks them (run it first: it fetches and extracts them).
#
#   scripts/draw-level-truths.sh [OUT_DIR]     (default training/levels-drawn)
#
# Writes OUT_DIR/levelK/ for K = 2 to 6 (ZV_LEVELS lists others), each 64 pictures. Train a
# drawings' level file on it with --halve 0 and a --max-side no smaller than the truths (2048):
#   zoomvane-train --halve 0 --max-side 2048 --level K --chain art/SR.dic OUT_DIR/levelK ...
# Needs zoomvane-render from a build (ZV_BUILD_DIR, default build/); exits 3 without it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=debian-sources.sh
source "$root/scripts/debian-sources.sh"
src="$root/training"
out="${1:-$root/training/levels-drawn}"
render="${ZV_BUILD_DIR:-$root/build}/zoomvane-render"
if [[ ! -x "$render" ]]; then
  echo "draw-level-truths: $render is missing: build first (scripts/build.sh)" >&2
  exit 3
fi

declare -a train_svg train_font
while read -r set kind pkg path sum; do
  [[ -z "$set" || "$set" == \#* || "$set" != train ]] && continue
  check_source "$src" "$pkg" "$path" "$sum" draw-level-truths
  case "$kind" in
    svg) train_svg+=("$src/extracted/$pkg/$path") ;;
    font) train_font+=("$src/extracted/$pkg/$path") ;;
  esac
done <"$root/scripts/edge-sources.txt"

pick() { local -n list=$1; echo "${list[$(($2 % ${#list[@]}))]}"; }
name_of() { local b; b="$(basename "$1")"; echo "${b%.*}"; }
# The window side in base pixels for a base side, and its offset (a quarter, half or three
# quarters of the slack, by the picture's index).
side() { local s=$(($2)); echo $(($1 < s ? $1 : s)); }
offset() { echo $((($1 - $2) * (1 + $3 % 3) / 4)); }

mkdir -p "$out"
jobs="$out/jobs.txt"
: >"$jobs"
job() { echo "$*" >>"$jobs"; }
for k in ${ZV_LEVELS:-2 3 4 5 6}; do
  s=$((1 << k))
  win=$((1536 / s))
  dir="$out/level$k"
  rm -rf "$dir"
  mkdir -p "$dir"
  # A window of a picture of base size w x h (h 0: an SVG, whose height is taken as at least
  # half its width for the window's placement).
  windowed() {  # kind name w h index seed sources...
    local kind=$1 name=$2 w=$3 h=$4 i=$5 seed=$6
    shift 6
    local hh=$h
    [[ $h -eq 0 ]] && hh=$((w / 2))
    if [[ $w -le $win && ($h -eq 0 || $h -le $win) ]]; then
      job "$kind" "$dir/$name.png" "$w" "$h" "$s" - "$seed" "$@"
    else
      local ww wh
      ww=$(side "$w" "$win")
      wh=$(side "$hh" "$win")
      job "$kind" "$dir/$name.png" "$w" "$h" "$s" \
        "$(offset "$w" "$ww" "$i"),$(offset "$hh" "$wh" $((i / 3))),$ww,$wh" "$seed" "$@"
    fi
  }
  for i in $(seq 0 43); do
    svg="$(pick train_svg $((i * 17 + k * 5)))"
    windowed svg "svg-$(printf %02d "$i")-$(name_of "$svg")" $((160 + 32 * (i % 5))) 0 $((i + k)) 0 \
      "svg:$svg"
  done
  for i in $(seq 0 11); do
    windowed text "text-$(printf %02d "$i")" $((240 + 16 * (i % 4))) $((180 + 12 * (i % 3))) \
      $((i + k)) $((700 + 10 * k + i)) "font:$(pick train_font $((i * 5 + k)))"
  done
  for i in 0 1 2 3; do
    windowed ui "ui-$i" 600 400 $((i + k)) $((800 + 10 * k + i)) "font:$(pick train_font $((i * 7 + k)))"
  done
  for i in 0 1; do
    windowed slide "slide-$i" 1024 768 $((i + k)) $((900 + 10 * k + i)) \
      "font:$(pick train_font $((i * 3 + k)))" "font:$(pick train_font $((i * 11 + k)))" \
      "svg:$(pick train_svg $((i * 41 + k * 7)))"
    comic=()
    for c in 0 1 2 3 4 5; do comic+=("svg:$(pick train_svg $((i * 61 + c * 19 + k)))"); done
    windowed comic "comic-$i" 800 1000 $((i + k)) $((950 + 10 * k + i)) \
      "font:$(pick train_font $((i * 13 + k)))" "${comic[@]}"
  done
done
# A drawing narrower than its window placement assumed is reported and left out.
"$render" "$jobs" || echo "draw-level-truths: some pictures were not drawn (above)" >&2
for k in ${ZV_LEVELS:-2 3 4 5 6}; do
  echo "level $k: $(ls "$out/level$k" | wc -l) truths in $out/level$k" >&2
done
