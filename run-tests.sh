#!/usr/bin/env bash
# Builds the kit and runs every test.
#   ./run-tests.sh              normal build in build/ (warnings are errors)
#   ./run-tests.sh --sanitize   AddressSanitizer and UndefinedBehaviorSanitizer build in build-san/
set -euo pipefail
cd "$(dirname "$0")"
tools/ensure-packages.sh
. tools/build-config.sh
dir=$KIT_BUILD_DIR
args=("${KIT_BUILD_OPTIONS[@]}")
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-san
  args=(-DKIT_SANITIZE=ON)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
cmake -S . -B "$dir" "${args[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
