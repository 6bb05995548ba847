#!/usr/bin/env bash
# The header check reports exactly the offending includes of its fixture tree, and fails.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$("$here/../check-headers.sh" "$here/check-headers")
status=$?
expected="core/bad.cpp:3: <unistd.h>: POSIX and Linux headers belong to platform/
core/bad.cpp:4: <sys/socket.h>: POSIX and Linux headers belong to platform/
net/bad.h:2: <netinet/in.h>: POSIX and Linux headers belong to platform/
testing/vl1/bad.cpp:2: <poll.h>: POSIX and Linux headers belong to platform/"
if [ "$status" -ne 1 ] || [ "$out" != "$expected" ]; then
  echo "exit status $status, output:"
  echo "$out"
  exit 1
fi
