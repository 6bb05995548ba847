#!/usr/bin/env bash
# Installs the Debian packages the build needs that are missing: ensure-packages.sh [extra...]
# Runs apt-get as root, or through sudo for another user; does nothing when all are installed.
set -euo pipefail
packages=(cmake g++ make googletest libgtest-dev libgmock-dev nlohmann-json3-dev tzdata
          libzstd-dev libssl-dev pkg-config libx11-dev libxtst-dev libfreetype-dev libpng-dev
          fonts-liberation xvfb xauth strace "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing ${missing[*]}" >&2
as_root=()
if [ "$(id -u)" != 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "cannot install ${missing[*]}: run as root, or install sudo" >&2
    exit 1
  fi
  as_root=(sudo)
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
