#!/usr/bin/env bash
# Builds what the demo runs (when needed) and runs the sample client through start-up,
# registration of the core library's services, a scheduled chore and a posted notification,
# then quits. The last line says whether the run succeeded.
set -euo pipefail
cd "$(dirname "$0")"
tools/ensure-packages.sh
. tools/build-config.sh
dir=$KIT_BUILD_DIR
# The programs the demo runs; their libraries are built with them.
targets=(vl1)
log=$dir/demo-build.log

say() { echo "demo: $*"; }
fail() {
  say "$1"
  [ -f "$log" ] && tail -n 30 "$log" | sed 's/^/  | /'
  say "the run FAILED (nothing was run)"
  exit 1
}

mkdir -p "$dir"
say "configuring $dir/ (the same configuration as ./run-tests.sh)"
cmake -S . -B "$dir" "${KIT_BUILD_OPTIONS[@]}" >"$log" 2>&1 || fail "configuring failed:"
say "building VL1.EXE and its libraries in $dir/prog/ (a first build takes a few minutes)"
cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}" >>"$log" 2>&1 || fail "building failed:"
say "running $dir/prog/VL1.EXE --registry --version --chore --notify --exit 2000"
status=0
"$dir"/prog/VL1.EXE --registry --version --chore --notify --exit 2000 || status=$?
if [ "$status" -eq 0 ]; then
  say "the run succeeded"
else
  say "the run FAILED (exit status $status)"
fi
exit "$status"
