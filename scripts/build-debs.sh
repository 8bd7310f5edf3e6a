#!/usr/bin/env bash
# Builds the Debian packages of the working tree and checks them with lintian.
#   usage: scripts/build-debs.sh [output folder]        (default: build/debs)
# The packages: libvelkorrp (the library and /etc/VelkorRP.ini), libvelkorrp-dev (header, pkg-config
# file, CMake package), velkor-selftest, velkor-cable-sim, velkor-tools (velkor-dump, velkor-send) and
# python3-velkor-can. Install them with: sudo apt install ./build/debs/*.deb
#
# The tree is copied (tracked files and new ones git does not ignore) into a scratch folder, where
# dpkg-buildpackage writes its results beside it; debian/changelog is written there with the project
# version of CMakeLists.txt, the one place the version lives. Fails when lintian reports an error.
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-build/debs}")"

scripts/install-deps.sh

version="$(sed -n 's/^project(Velkor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
if [ -z "$version" ]; then
  echo "build-debs.sh: no project version in CMakeLists.txt" >&2
  exit 1
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/velkor-debs.XXXXXX")"
trap 'rm -rf "$work"' EXIT
source="$work/velkorrp-$version"
mkdir -p "$source"
git ls-files -z --cached --others --exclude-standard |
  tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$source"

commit="$(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
cat >"$source/debian/changelog" <<CHANGELOG
velkorrp ($version) unstable; urgency=medium

  * Built from the project tree at commit $commit.

 -- Velkor developers <velkor@tessaly-labs.com>  $(date -R)
CHANGELOG

jobs="$(nproc)"
(cd "$source" && DEB_BUILD_OPTIONS="parallel=$jobs noddebs" dpkg-buildpackage -b -us -uc)

echo "=== lintian"
lintian --fail-on error --display-info "$work"/velkorrp_"$version"_*.changes

mkdir -p "$out"
rm -f "$out"/*.deb
cp "$work"/*.deb "$out"/
echo "Packages in $out:"
ls -1 "$out"
