#!/usr/bin/env bash
# Builds the installer of the Velkor COM cable software for 64-bit Windows with NSIS:
#   build/installer/VelkorSetup.exe
# It configures and builds the presets windows-x64 (VelkorRP.dll for 64-bit hosts, VelkorSelfTest) and
# windows-x86 (VelkorRP.dll for 32-bit hosts), then runs makensis on packaging/windows/VelkorSetup.nsi.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

for preset in windows-x64 windows-x86; do
  [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
done
cmake --build build/windows-x64 --target VelkorRP VelkorSelfTest
# Wireshark's capture program, for the Wireshark block of the installer.
cmake --build build/windows-x64 --target velkor-extcap
cmake --build build/windows-x86 --target VelkorRP VelkorSelfTest

version=$(sed -n 's/^project(Velkor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
mkdir -p build/installer
makensis -V2 -DVERSION="$version" \
  -DX64="$PWD/build/windows-x64/lib" -DX86="$PWD/build/windows-x86/lib" \
  -DINI="$PWD/packaging/VelkorRP.ini" -DOUTFILE="$PWD/build/installer/VelkorSetup.exe" \
  -DEXTCAP="$PWD/build/windows-x64/tools/velkor-extcap" -DWIRESHARK_PLUGIN="$PWD/tools/wireshark" \
  packaging/windows/VelkorSetup.nsi
echo "build/installer/VelkorSetup.exe"
