#!/usr/bin/env bash
# Installs, from Debian's packages, everything the project needs to build, test and run.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
packages=(
  build-essential cmake ninja-build clang
  libgtest-dev libgmock-dev libbenchmark-dev
  libwxgtk3.2-dev xvfb xauth imagemagick
  python3-can python3-venv python3-pip python3-setuptools python3-wheel
  debhelper dh-python python3-all dpkg-dev lintian pkgconf
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
