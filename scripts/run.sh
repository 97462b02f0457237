#!/usr/bin/env bash
# Sets everything up and opens the viewer, on the given picture or on the bundled sample.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"
ZV_BUILD_DIR="$root/build" "$root/scripts/build.sh"
picture="${1:-$root/data/sample.png}"
exec "$root/build/zoomvane" "$picture"
