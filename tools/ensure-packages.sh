#!/usr/bin/env bash
# Installs the Debian packages the build needs when one is missing: ensure-packages.sh [extra...]
set -euo pipefail
packages=(cmake g++ make googletest libgtest-dev libgmock-dev nlohmann-json3-dev tzdata "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q "${missing[@]}"
