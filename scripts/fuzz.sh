#!/usr/bin/env bash
# Builds a fuzz target with clang and libFuzzer into build-fuzz/ and runs it in one process,
# seeded from its shipped corpus, for the given number of seconds:
#   ./scripts/fuzz.sh picture 1800
#   ./scripts/fuzz.sh dictionary 600
# Inputs the fuzzer finds new go to build-fuzz/corpus-<target>/ and are kept for the next run;
# a crash, leak or timeout stops the run and leaves its input in build-fuzz/artifacts/. Once
# the fault is mended, that input joins tests/fuzz/corpus/<target>/, which the replay tests run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="${1:?which target: picture or dictionary}"
seconds="${2:-600}"
CXX="${CXX:-clang++}" ZV_BUILD_DIR="$root/build-fuzz" ZV_BUILD_TARGET="fuzz_$target" \
  "$root/scripts/build.sh" -DZV_FUZZ=ON -DZV_WERROR=ON -DZV_BENCH=OFF
work="$root/build-fuzz/corpus-$target"
mkdir -p "$work" "$root/build-fuzz/artifacts"
options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1
         -artifact_prefix="$root/build-fuzz/artifacts/")
if [ "$target" = picture ]; then
  # The seeds are under 3 kB; no block the target needs comes near 256 MB, so a larger one is
  # a length that a file claims and does not hold.
  options+=(-max_len=4096 -malloc_limit_mb=256)
fi
# Leaks that only a system library could free.
export LSAN_OPTIONS="suppressions=$root/tests/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
QT_QPA_PLATFORM=offscreen "$root/build-fuzz/tests/fuzz/fuzz_$target" "${options[@]}" \
  "$work" "$root/tests/fuzz/corpus/$target"
