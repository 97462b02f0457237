#!/usr/bin/env bash
# Sets everything up and opens the viewer, on the given picture or on the bundled sample.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"
# Only the viewer (and the dictionaries it needs beside it) is built here; the test command
# builds everything.
ZV_BUILD_DIR="$root/build" ZV_BUILD_TARGET=zoomvane "$root/scripts/build.sh"
picture="${1:-$root/data/sample.png}"
exec "$root/build/zoomvane" "$picture"
