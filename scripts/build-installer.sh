#!/usr/bin/env bash
# Builds the installer of the Velkor COM cable software for 64-bit Windows with NSIS:
#   build/installer/VelkorSetup.exe
# It configures and builds the presets windows-x64 (VelkorRP.dll for 64-bit hosts, VelkorSelfTest) and
# windows-x86 (VelkorRP.dll for 32-bit hosts), makes the Windows example of VelkorRP.ini from
# packaging/VelkorRP.ini, then runs makensis on packaging/windows/VelkorSetup.nsi.
#
#   scripts/build-installer.sh [--version V] [--example VelkorRP.ini] [--output VelkorSetup.exe]
#
# --version registers another version than the project's (the upgrade check builds a later one);
# --example packs that file as the example configuration instead of the one made here.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(Velkor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
example=
output=$PWD/build/installer/VelkorSetup.exe
while [ $# -gt 0 ]; do
  case $1 in
    --version) version=$2; shift 2 ;;
    --example) example=$(realpath "$2"); shift 2 ;;
    --output) output=$(realpath -m "$2"); shift 2 ;;
    *) echo "usage: $0 [--version V] [--example VelkorRP.ini] [--output VelkorSetup.exe]" >&2; exit 2 ;;
  esac
done
bash scripts/install-deps.sh

for preset in windows-x64 windows-x86; do
  [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
done
cmake --build build/windows-x64 --target VelkorRP VelkorSelfTest
# Wireshark's capture program, for the Wireshark block of the installer.
cmake --build build/windows-x64 --target velkor-extcap
cmake --build build/windows-x86 --target VelkorRP VelkorSelfTest

mkdir -p build/installer "$(dirname "$output")"
if [ -z "$example" ]; then
  example=$PWD/build/installer/VelkorRP.ini
  cmake -DINPUT="$PWD/packaging/VelkorRP.ini" -DOUTPUT="$example" -P packaging/windows/WindowsConfiguration.cmake
fi
makensis -V2 -DVERSION="$version" \
  -DX64="$PWD/build/windows-x64/lib" -DX86="$PWD/build/windows-x86/lib" \
  -DINI="$example" -DOUTFILE="$output" \
  -DEXTCAP="$PWD/build/windows-x64/lib" -DWIRESHARK_PLUGIN="$PWD/tools/wireshark" \
  packaging/windows/VelkorSetup.nsi
echo "${output#"$PWD/"}"
