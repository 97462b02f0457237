#!/usr/bin/env bash
# Draws the pictures with sharp edges that the photos lack (line art, icons, clip art, maps and
# diagrams, text in many fonts, sizes and colours, screenshots, slides and comic pages) from
# the SVG files and fonts that Debian packages ship, into training/ (ignored by git):
#   training/edges-train/      training pictures at native resolution, drawn from the "train"
#                              sources of scripts/edge-sources.txt only
#   training/edges-large/      fewer, larger training pictures for the dictionaries of the deep
#                              levels, whose truths must be 2^K times a picture of useful size:
#                              drawings 2048 pixels wide, the rest drawn at twice the size
#   training/edges-validate/   held-out line art and text for the edge benchmark: each NAME.png
#                              drawn 160 pixels wide, with its truths drawn from the vectors at
#                              every level of the pyramid: 2x, 4x, 8x and 16x whole
#                              (NAME.x4.png...), 32x and 64x over a window of 40 x 40 base
#                              pixels (NAME.x64+X+Y.png, X and Y the window's top-left corner in
#                              base pixels)
#   training/validate-graphics/ held-out slides, comic pages and screenshots at native
#                              resolution, for zoomvane-quality's degradation protocol
# Only the "validate" sources are drawn into the two held-out folders, and never into
# training pictures. Every source file is checked against its recorded SHA-256 and every
# package's copyright file is kept under training/licences/. The drawing is deterministic.
#
# Needs zoomvane-render from a build (ZV_BUILD_DIR, default build/); exits 3 without it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=debian-sources.sh
source "$root/scripts/debian-sources.sh"
out="$root/training"
render="${ZV_BUILD_DIR:-$root/build}/zoomvane-render"
if [[ ! -x "$render" ]]; then
  echo "fetch-edges: $render is missing: build first (scripts/build.sh)" >&2
  exit 3
fi

packages=(openclipart-svg tango-icon-theme adwaita-icon-theme fonts-dejavu-core fonts-liberation2
  fonts-freefont-ttf)
fetch_packages "$out" "${packages[@]}"

# The recorded sources, checked, by set and kind.
declare -a train_svg train_font validate_svg validate_font
while read -r set kind pkg path sum; do
  [[ -z "$set" || "$set" == \#* ]] && continue
  check_source "$out" "$pkg" "$path" "$sum" fetch-edges
  file="$out/extracted/$pkg/$path"
  case "$set/$kind" in
    train/svg) train_svg+=("$file") ;;
    train/font) train_font+=("$file") ;;
    validate/svg) validate_svg+=("$file") ;;
    validate/font) validate_font+=("$file") ;;
    *) echo "fetch-edges: unknown set or kind $set $kind" >&2; exit 1 ;;
  esac
done <"$root/scripts/edge-sources.txt"

rm -rf "$out/edges-train" "$out/edges-large" "$out/edges-validate" "$out/validate-graphics"
mkdir -p "$out/edges-train" "$out/edges-large" "$out/edges-validate" "$out/validate-graphics"
jobs="$out/edges-jobs.txt"
: >"$jobs"
job() { echo "$*" >>"$jobs"; }
name_of() { local b; b="$(basename "$1")"; echo "${b%.*}"; }
# The i-th of a list, cycling.
pick() { local -n list=$1; echo "${list[$(($2 % ${#list[@]}))]}"; }

# Training pictures. Drawings at widths from 256 to 768 pixels; text, screenshots, slides and
# comic pages in the training fonts, each picture its own seed.
tr="$out/edges-train"
i=0
for svg in "${train_svg[@]}"; do
  job svg "$tr/svg-$(printf %03d $i)-$(name_of "$svg").png" $((256 + 64 * (i % 9))) 0 1 - 0 "svg:$svg"
  i=$((i + 1))
done
for i in $(seq 0 47); do
  job text "$tr/text-$(printf %02d "$i").png" $((320 + 32 * (i % 7))) $((240 + 24 * (i % 5))) 1 - "$i" \
    "font:$(pick train_font "$i")"
done
for i in $(seq 0 23); do
  job ui "$tr/ui-$(printf %02d "$i").png" $((560 + 40 * (i % 5))) $((380 + 30 * (i % 4))) 1 - "$i" \
    "font:$(pick train_font $((i * 5)))"
  job slide "$tr/slide-$(printf %02d "$i").png" 1024 768 1 - "$i" "font:$(pick train_font $((i * 7)))" \
    "font:$(pick train_font $((i * 3 + 1)))" "svg:$(pick train_svg $((i * 31)))"
  comic=()
  for k in 0 1 2 3 4 5; do comic+=("svg:$(pick train_svg $((i * 53 + k * 11)))"); done
  job comic "$tr/comic-$(printf %02d "$i").png" 800 1000 1 - "$i" "font:$(pick train_font $((i * 11)))" \
    "${comic[@]}"
done

# Larger training pictures for the deep levels, from the same sources with seeds of their own.
lg="$out/edges-large"
for i in $(seq 0 47); do
  svg="$(pick train_svg $((i * 16 + 3)))"
  job svg "$lg/svg-$(printf %02d "$i")-$(name_of "$svg").png" 2048 0 1 - 0 "svg:$svg"
done
for i in $(seq 0 7); do
  job text "$lg/text-$i.png" 768 512 2 - $((500 + i)) "font:$(pick train_font $((i * 3)))"
done
for i in $(seq 0 3); do
  job ui "$lg/ui-$i.png" 640 420 2 - $((500 + i)) "font:$(pick train_font $((i * 5 + 2)))"
  job slide "$lg/slide-$i.png" 1024 768 2 - $((500 + i)) "font:$(pick train_font $((i * 7 + 1)))" \
    "font:$(pick train_font $((i * 3 + 2)))" "svg:$(pick train_svg $((i * 37 + 5)))"
  comic=()
  for k in 0 1 2 3 4 5; do comic+=("svg:$(pick train_svg $((i * 59 + k * 13 + 7)))"); done
  job comic "$lg/comic-$i.png" 800 1000 2 - $((500 + i)) "font:$(pick train_font $((i * 11 + 4)))" \
    "${comic[@]}"
done

# Held-out line art and text, 160 pixels wide, with the truths from the vectors. The window
# of the two deepest levels is the centre of the picture.
va="$out/edges-validate"
truths() {  # kind name width height window-x window-y seed sources...
  local kind=$1 name=$2 w=$3 h=$4 wx=$5 wy=$6 seed=$7
  shift 7
  job "$kind" "$va/$name.png" "$w" "$h" 1 - "$seed" "$@"
  for f in 2 4 8 16; do
    job "$kind" "$va/$name.x$f.png" "$w" "$h" "$f" - "$seed" "$@"
  done
  for f in 32 64; do
    job "$kind" "$va/$name.x$f+$wx+$wy.png" "$w" "$h" "$f" "$wx,$wy,40,40" "$seed" "$@"
  done
}
for i in $(seq 0 11); do
  svg="${validate_svg[$i]}"
  truths svg "art-$(printf %02d "$i")-$(name_of "$svg")" 160 160 60 60 0 "svg:$svg"
done
for i in "${!validate_font[@]}"; do
  font="${validate_font[$i]}"
  truths text "text-$i-$(name_of "$font")" 160 120 60 40 $((1000 + i)) "font:$font"
done

# Held-out slides, comic pages and screenshots at native resolution, in the held-out fonts
# and with the held-out drawings.
vg="$out/validate-graphics"
for i in 0 1 2; do
  job slide "$vg/slide-$i.png" 1024 768 1 - $((2000 + i)) "font:$(pick validate_font $((i + 2)))" \
    "font:$(pick validate_font "$i")" "svg:$(pick validate_svg $((i + 12)))"
  comic=()
  for k in 0 1 2 3 4 5; do comic+=("svg:$(pick validate_svg $((i * 5 + k + 6)))"); done
  job comic "$vg/comic-$i.png" 800 1000 1 - $((3000 + i)) "font:$(pick validate_font "$i")" "${comic[@]}"
  job ui "$vg/screenshot-$i.png" 800 560 1 - $((4000 + i)) "font:$(pick validate_font $((i + 1)))"
done

"$render" "$jobs"
echo "pictures with sharp edges: $(ls "$tr" | wc -l) in $tr, $(ls "$lg" | wc -l) in $lg," \
  "$(ls "$va" | wc -l) in $va, $(ls "$vg" | wc -l) in $vg"
