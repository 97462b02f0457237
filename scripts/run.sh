#!/usr/bin/env bash
# Sets everything up and opens the viewer, on the given picture or on the bundled sample.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"
# The programs (viewer, batch tool, trainer, quality tool), the dictionaries beside them and
# the desktop file, so that every command of the README works afterwards, `cmake --install`
# included; the test command builds the tests and benchmarks too.
ZV_BUILD_DIR="$root/build" ZV_BUILD_TARGET=zv_programs "$root/scripts/build.sh"
picture="${1:-$root/data/sample.png}"
exec "$root/build/zoomvane" "$picture"
