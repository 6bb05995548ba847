#!/usr/bin/env bash
# Builds the kit (when needed) and runs the sample client through start-up, registration of the
# core library's services, a scheduled chore and a posted notification, then quits.
set -euo pipefail
cd "$(dirname "$0")"
tools/ensure-packages.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
exec build/prog/VL1.EXE --registry --version --chore --notify --exit 2000
