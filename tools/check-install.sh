#!/usr/bin/env bash
# Checks that `cmake --install` strips what it installs: no installed program or library keeps a
# .debug_* section, while the build tree's programs keep theirs when the build type has them.
#   check-install.sh BUILD-DIR [BUILD-TYPE]
set -euo pipefail
build=$1
type=${2:-}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

debug() { readelf -S -W "$1" 2>/dev/null | grep -q ' \.debug_'; }
is_elf() { [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]; }

failed=0
count=0
for f in "$prefix"/*; do
  [ -f "$f" ] && is_elf "$f" || continue
  count=$((count + 1))
  if debug "$f"; then
    echo "check-install: $(basename "$f") is installed with debug information" >&2
    failed=1
  fi
done
if [ "$count" -eq 0 ]; then
  echo "check-install: nothing was installed" >&2
  exit 1
fi
case "$type" in
  Debug|RelWithDebInfo)
    for f in "$build"/prog/REFRESH.EXE "$build"/prog/WIN16.DLL; do
      if ! debug "$f"; then
        echo "check-install: $f in the build tree lost its debug information" >&2
        failed=1
      fi
    done ;;
esac
[ "$failed" -eq 0 ] && echo "check-install: $count programs and libraries installed, none with debug information"
exit "$failed"
