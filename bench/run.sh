#!/bin/bash
# Builds and runs a benchmark: run.sh [dc_bench|desktop_bench] [arguments...] (default the
# compressor's). Installs nothing: it needs Google Benchmark and the zlib, lz4 and zstd
# development files already on the machine.
# BENCH_BUILD_DIR (default build-bench) may be set; the other arguments go to the benchmark.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BENCH_BUILD_DIR:-$root/build-bench}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIT_BENCH=ON >/dev/null
target=dc_bench
if [[ "${1:-}" == *_bench ]]; then
  target=$1
  shift
fi
cmake --build "$build" --target "$target" -j"$(nproc)"

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) CPUs"
"$build/bench/$target" "$@"
