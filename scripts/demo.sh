#!/usr/bin/env bash
# Shows VelkorSelfTest checking a simulated Velkor COM cable.
#   usage: scripts/demo.sh [release|debug]        (release when none is given)
# Installs what is missing (Debian packages), builds, starts the simulated cable on a pseudo-terminal,
# writes a demo adapter configuration and settings into a temporary folder, and opens the program:
# COM1 is the simulated cable, COM2 a port that does not exist. Everything it started or wrote is
# removed when the window closes or on Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
case "$preset" in
  release|debug) ;;
  *) echo "usage: $0 [release|debug]" >&2; exit 2 ;;
esac

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<MSG
demo.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the self-test window cannot open.
Run it from a desktop session, over ssh with X forwarding (ssh -X), or on a virtual display:
    xvfb-run -a $0 $preset
MSG
  exit 1
fi

scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target VelkorSelfTest VelkorRP velkor-cable-sim

build="build/$preset"
program="$build/bin/VelkorSelfTest"
simulator="$(find "$build" -type f -name velkor-cable-sim -perm -u+x | head -n 1)"
library="$(find "$build" -name 'libVelkorRP.so*' | head -n 1)"
for file in "$program" "$simulator" "$library"; do
  if [ -z "$file" ] || [ ! -e "$file" ]; then
    echo "demo.sh: the build did not produce VelkorSelfTest, libVelkorRP.so and velkor-cable-sim" >&2
    exit 1
  fi
done

# A short folder name: the port path in the configuration must stay under 80 characters.
demo="$(mktemp -d /tmp/velkor-demo.XXXXXX)"
simulator_pid=""
program_pid=""
cleanup() {
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
  fi
  if [ -n "$simulator_pid" ] && kill -0 "$simulator_pid" 2>/dev/null; then
    kill "$simulator_pid" 2>/dev/null || true
    wait "$simulator_pid" 2>/dev/null || true
  fi
  rm -rf "$demo"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$simulator" --link "$demo/cable" >"$demo/simulator.log" 2>&1 &
simulator_pid=$!
# Wait (at most 10 s) for the simulator to make its port and the link to it.
for _ in $(seq 100); do
  [ -e "$demo/cable" ] && break
  if ! kill -0 "$simulator_pid" 2>/dev/null; then
    echo "demo.sh: the simulated cable did not start:" >&2
    cat "$demo/simulator.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -e "$demo/cable" ]; then
  echo "demo.sh: the simulated cable made no port within 10 s" >&2
  exit 1
fi
echo "Simulated cable on $(head -n 1 "$demo/simulator.log") (COM1)."

cat >"$demo/VelkorRP.ini" <<INI
[VendorInformation]
Name=Velkor COM (demo)
MessageString=VelkorRPMessage
ErrorString=VelkorRPError
TimestampWeight=1000
Devices=1,2
Protocols=0,6,7

[DeviceInformation1]
DeviceID=1
DeviceDescription=Velkor COM cable, simulated
DeviceName=COM1
DeviceParams=$demo/cable

[DeviceInformation2]
DeviceID=2
DeviceDescription=Velkor COM cable, not connected
DeviceName=COM2
DeviceParams=$demo/no-such-port

[ProtocolInformation0]
ProtocolDescription=SAE J1939
ProtocolString=J1939
Devices=1,2

[ProtocolInformation6]
ProtocolDescription=SAE J1708
ProtocolString=J1708
Devices=1,2

[ProtocolInformation7]
ProtocolDescription=GM ALDL
ProtocolString=ALDL
Devices=1,2
INI

scripts/create-settings.sh "$demo/settings"
printf 'dword:1\n' >"$demo/settings/SOFTWARE/Tessaly Labs/VelkorRP/VelkorSelfTest/Main/AllowTestMaskChanges"

echo "Starting VelkorSelfTest; close its window (Exit) to end the demo."
# In the background, so that a signal to this script ends the wait at once and the trap runs.
VELKORRP_CONFIG_DIR="$demo" VELKOR_SETTINGS_DIR="$demo/settings" \
  LD_LIBRARY_PATH="$(dirname "$library")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$program" &
program_pid=$!
status=0
wait "$program_pid" || status=$?
program_pid=""
exit "$status"
