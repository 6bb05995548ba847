#!/bin/bash
# Builds and runs the benchmarks: run.sh [NAME_bench] [arguments...] runs the one named, else
# the compressor, message loop and circuit benchmarks. Installs nothing: it needs Google Benchmark and
# the zlib, lz4 and zstd development files already on the machine.
# BENCH_BUILD_DIR (default build-bench) may be set; the other arguments go to the benchmark.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BENCH_BUILD_DIR:-$root/build-bench}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIT_BENCH=ON >/dev/null
targets=(dc_bench loop_bench net_bench)
if [[ "${1:-}" == *_bench ]]; then
  targets=("$1")
  shift
fi
cmake --build "$build" --target "${targets[@]}" -j"$(nproc)"

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) CPUs"
for t in "${targets[@]}"; do
  exe="$build/bench/$t"
  [ -x "$exe" ] || exe="$build/prog/$t" # benchmarks that load the stacks lie in the program directory
  "$exe" "$@"
done
