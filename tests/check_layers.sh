#!/usr/bin/env bash
# Checks that includes run downward only: each folder may include its own headers and those
# of the folders below it, never a folder above it or beside it that it does not build on.
#   app, tools -> painters -> pyramid -> imaging, sr, canvas -> core;  painters, imaging -> platform
# Prints every include that breaks the rule and fails when there is one.
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"

declare -A allowed=(
  [core]="core"
  [canvas]="canvas core"
  [sr]="sr core"
  [imaging]="imaging core platform"
  [pyramid]="pyramid canvas sr imaging core"
  [platform]="platform core"
  [painters]="painters pyramid canvas sr imaging platform core"
  [tools]="tools painters pyramid canvas sr imaging platform core"
  [app]="app painters pyramid canvas sr imaging platform core"
)
project_folders="app|tools|painters|pyramid|canvas|sr|imaging|platform|core|tests|bench"

broken=0
for folder in "${!allowed[@]}"; do
  [[ -d "$root/$folder" ]] || continue
  while IFS= read -r line; do
    file="${line%%:*}"
    included="$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$line")"
    [[ "$included" =~ ^($project_folders)$ ]] || continue
    if [[ " ${allowed[$folder]} " != *" $included "* ]]; then
      echo "${file#"$root"/}: includes $included/, which $folder/ must not reach" \
        "(allowed: ${allowed[$folder]})"
      broken=1
    fi
  done < <(grep -rHE '^\s*#\s*include\s+"[^/"]+/' "$root/$folder" --include='*.h' --include='*.cpp' || true)
done
if [[ $broken -ne 0 ]]; then
  exit 1
fi
echo "every include runs downward"
