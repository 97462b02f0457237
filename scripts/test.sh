#!/usr/bin/env bash
# Sets everything up and runs the whole test suite:
#   1. installs the Debian packages the project needs (sudo when not root);
#   2. builds everything into build/ with warnings as errors and runs every test;
#   3. builds the engine (the parts without Qt) into build-asan/ under AddressSanitizer and
#      UndefinedBehaviorSanitizer and runs the engine tests again there;
#   4. replays the picture fuzzing corpus through the painters under the same sanitizers;
#   5. builds the tests that run threads into build-tsan/ under ThreadSanitizer and runs them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"
jobs="$(nproc)"

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"

echo "== build (warnings are errors)"
ZV_BUILD_DIR="$root/build" "$root/scripts/build.sh" -DZV_WERROR=ON -DZV_SANITIZE=OFF
echo "== tests"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs" --timeout 600

echo "== engine under AddressSanitizer + UndefinedBehaviorSanitizer"
ZV_BUILD_DIR="$root/build-asan" "$root/scripts/build.sh" -DZV_WERROR=ON -DZV_SANITIZE=ON \
  -DZV_ENGINE_ONLY=ON -DZV_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" --timeout 900 -L engine
echo "== picture loading and painting under the sanitizers: the fuzzing corpus"
ZV_BUILD_DIR="$root/build-asan-qt" ZV_BUILD_TARGET=fuzz_picture_replay "$root/scripts/build.sh" \
  -DZV_WERROR=ON -DZV_SANITIZE=ON -DZV_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan-qt" --output-on-failure --timeout 900 -R fuzz_picture_replay
echo "== the tests that run threads, under ThreadSanitizer"
ZV_BUILD_DIR="$root/build-tsan" \
  ZV_BUILD_TARGET="test_worker_pool test_canvas test_pyramid painters_test upscale_test upscale_cli_test
    zoomvane-upscale app_render_test app_commands_test app_picture_commands_test app_opening_test" \
  "$root/scripts/build.sh" -DZV_WERROR=ON -DZV_TSAN=ON -DZV_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp" \
  ctest --test-dir "$root/build-tsan" --output-on-failure --timeout 900 \
  -R 'PictureStore\.|APictureReadAsTheStripesGo|WorkerPool|Concurrent\.|ThreadedTiles|PaintersWithDifferentSettingsRunSideBySide|APreparedPictureIsAdoptedAsLoadFileLoadsIt|UpscaleCliJobs|OnePictureGivesTheSameBytes|StoreWithBorder|StripeRendererTest\.(PoolsOfAnySize|ASinkThatFails)|OrderedWorkersTest|AnInterruptedRun|AClosedStandardError|ADictionaryThatCannotBeRead|ADamagedOrForeignDictionary|app_render_test|app_commands_test|app_picture_commands_test|app_opening_test'
echo "== all tests passed"
