#!/usr/bin/env bash
# Installs, from Debian's packages, everything the project needs to build, test and run.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
packages=(
  build-essential cmake ninja-build clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libwxgtk3.2-dev xvfb xauth imagemagick
  # The tools' and the python-can interface's tests (Debian's Python with python3-can), and the
  # Debian packages: debhelper with pybuild, lintian.
  python3-can python3-venv python3-pip python3-setuptools python3-wheel
  debhelper dh-python python3-all dpkg-dev lintian pkgconf
  # Windows DLLs: mingw-w64 with POSIX threads for both bitnesses, GoogleTest's sources to build it
  # for them, and the 64-bit Wine to run the Windows tests (never the 32-bit one: it breaks wine64).
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  googletest wine64
  # The naming check (scripts/check-naming.sh).
  clang-tidy
  # The Windows installer (makensis; the package carries the 64-bit stubs).
  nsis
  # velkor-extcap's and the J1708 dissector's tests read their captures with tshark; the README's
  # screenshot of Wireshark is taken on a virtual display.
  tshark wireshark-qt xdotool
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
