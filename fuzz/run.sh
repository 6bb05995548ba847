#!/bin/bash
# Builds the fuzzers with clang (libFuzzer, AddressSanitizer, UBSan) in their own build directory
# and runs each on its committed seeds for FUZZ_SECONDS. Fails on any crash, leak or sanitizer
# report. FUZZ_SECONDS (default 60) and FUZZ_BUILD_DIR (default build-fuzz) may be set.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}

# target, seed directory, maximum input length
targets=(
  "dc_expander_fuzzer expander 70000"
  "dc_compressor_fuzzer compressor 70000"
  "upgrade_message_fuzzer message 4096"
  "upgrade_unpacker_fuzzer unpacker 8192"
  "rtp_fuzzer rtp 65536"
  "session_fuzzer session 70000"
  "profile_fuzzer profile 4096"
)

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIT_FUZZ=ON >/dev/null
names=()
for t in "${targets[@]}"; do names+=("${t%% *}"); done
for n in "${names[@]}"; do cmake --build "$build" --target "$n" -j"$(nproc)"; done

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
failed=0
for t in "${targets[@]}"; do
  read -r name seeds maxlen <<<"$t"
  # New inputs go to a scratch corpus; the committed seeds stay as they are.
  work=$(mktemp -d)
  mkdir "$work/corpus"
  status=0
  "$build/fuzz/$name" -max_total_time="$seconds" -max_len="$maxlen" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/" \
      "$work/corpus" "$here/corpus/$seeds" >"$work/log" 2>&1 || status=$?
  echo "== $name"
  grep -v '^#[0-9]\|^"\|dictionary' "$work/log" | tail -n 20
  if [ "$status" -ne 0 ] || grep -q 'ERROR: \(AddressSanitizer\|LeakSanitizer\|libFuzzer\)\|runtime error' "$work/log"; then
    echo "fuzz: $name failed (status $status)" >&2
    mkdir -p "$build/fuzz-artifacts/$name"
    cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* \
        "$build/fuzz-artifacts/$name/" 2>/dev/null || true
    echo "fuzz: inputs kept in $build/fuzz-artifacts/$name" >&2
    failed=1
  else
    echo "fuzz: $name: no crash, leak or sanitizer report in $seconds s"
  fi
  rm -rf "$work"
done
exit "$failed"
