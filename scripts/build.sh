#!/usr/bin/env bash
# Configures and builds into build/ (or the folder in ZV_BUILD_DIR). Extra arguments go to
# cmake's configure step; ZV_BUILD_TARGET, when set, builds only those targets (separated by
# spaces).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZV_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
# shellcheck disable=SC2086  # one target name per word
cmake --build "$build" -j "$(nproc)" ${ZV_BUILD_TARGET:+--target $ZV_BUILD_TARGET}
