#!/bin/bash
# Builds and runs the compressor and message loop benchmarks. Installs nothing: it needs Google Benchmark and
# the zlib, lz4 and zstd development files already on the machine.
# BENCH_BUILD_DIR (default build-bench) may be set; arguments go to the benchmark.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BENCH_BUILD_DIR:-$root/build-bench}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIT_BENCH=ON >/dev/null
cmake --build "$build" --target dc_bench loop_bench -j"$(nproc)"

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) CPUs"
"$build/bench/dc_bench" "$@"
"$build/bench/loop_bench" "$@"
