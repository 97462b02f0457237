#!/usr/bin/env bash
# Redraws the PNG icons in packaging/icons/ from zoomvane.svg after the drawing changed.
# Needs rsvg-convert (Debian package librsvg2-bin); the build itself only copies the PNGs.
set -euo pipefail
icons="$(cd "$(dirname "${BASH_SOURCE[0]}")/../packaging/icons" && pwd)"
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is missing (apt-get install librsvg2-bin)" >&2; exit 1; }
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$icons/zoomvane.svg" -o "$icons/zoomvane-$size.png"
done
