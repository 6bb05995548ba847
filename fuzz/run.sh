#!/bin/bash
# Builds the expander fuzzer with clang (libFuzzer, AddressSanitizer, UBSan) in its own build
# directory and runs it on the committed seeds. Fails on any crash, leak or sanitizer report.
# FUZZ_SECONDS (default 60) and FUZZ_BUILD_DIR (default build-fuzz) may be set.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIT_FUZZ=ON >/dev/null
cmake --build "$build" --target dc_expander_fuzzer -j"$(nproc)"

# New inputs go to a scratch corpus; the committed seeds stay as they are.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
"$build/fuzz/dc_expander_fuzzer" -max_total_time="$seconds" -max_len=70000 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/" \
    "$work/corpus" "$here/corpus/expander" >"$work/log" 2>&1 || status=$?
status=${status:-0}
grep -v '^#[0-9]\|^"\|dictionary' "$work/log" | tail -n 40
if [ "$status" -ne 0 ] || grep -q 'ERROR: \(AddressSanitizer\|LeakSanitizer\|libFuzzer\)\|runtime error' "$work/log"; then
    echo "fuzz: the expander fuzzer failed (status $status)" >&2
    mkdir -p "$build/fuzz-artifacts"
    cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$build/fuzz-artifacts/" \
        2>/dev/null || true
    echo "fuzz: inputs kept in $build/fuzz-artifacts" >&2
    exit 1
fi
echo "fuzz: no crash, leak or sanitizer report in $seconds s"
