#!/usr/bin/env bash
# Takes docs/wireshark.png, the README's picture of Wireshark reading the simulated cable: J1939 frames
# of the truck recording with a DM1 among them (decoded by Wireshark's J1939 dissector), then J1708
# messages of the recording (decoded by tools/wireshark/j1708.lua), captured by velkor-dump -w, which
# writes the packets velkor-extcap writes.
#   usage: scripts/wireshark-screenshot.sh   (needs the debug build; Xvfb, Wireshark, xdotool, ImageMagick)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/debug
work="$(mktemp -d /tmp/velkor-wireshark.XXXXXX)"
simulator_pid=""
cleanup() {
  if [ -n "$simulator_pid" ]; then
    kill "$simulator_pid" 2>/dev/null || true
    wait "$simulator_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A simulated cable made through the simulator's control server, which sends the frames asked of it.
source scripts/simulated-cable.sh
start_simulator "$build" "$work"
control "new 0 velkor"
cat >"$work/VelkorRP.ini" <<INI
[VendorInformation]
Name=Velkor COM cable
MessageString=VelkorRP Message
ErrorString=VelkorRP Error
TimestampWeight=1
Devices=1
Protocols=0,6
[DeviceInformation1]
DeviceID=1
DeviceDescription=Velkor COM cable (simulated)
DeviceName=Velkor COM cable
DeviceParams=$work/velkor
[ProtocolInformation0]
ProtocolDescription=SAE J1939
ProtocolString=J1939
Devices=1
[ProtocolInformation6]
ProtocolDescription=SAE J1708
ProtocolString=J1708
Devices=1
INI
export VELKORRP_CONFIG_DIR="$work"

# The cable's frames for the first COUNT messages of a recording (J1939: with a DM1 of source 0 fifth).
frames() { # frames j1939|j1708 COUNT
  python3 - "$@" <<'PYTHON'
import sys
kind, count = sys.argv[1], int(sys.argv[2])
if kind == "j1939":
    lines = [l.split()[2].split("#") for l in open("tests/data/j1939-truck-traffic.log")][:count - 1]
    lines.insert(4, ["18FECA00", "04FF640001 01FFFF".replace(" ", "")])
    for ident, data in lines:
        i, d = int(ident, 16), bytes.fromhex(data)
        head = [(i >> 21) & 0xFF, (((i >> 18) & 7) << 5) | 0x18 | ((i >> 16) & 3), (i >> 8) & 0xFF, i & 0xFF, len(d)]
        print("1 send-frame 0 " + bytes(head).hex() + (d + b"\xff" * (8 - len(d))).hex())
else:
    for line in list(open("tests/data/j1708-truck-traffic.txt"))[:count]:
        m = bytes.fromhex(line)
        print("1 send-frame 1 " + (m + bytes([(-sum(m)) & 0xFF])).hex())
PYTHON
}

capture() { # capture PROTOCOL INTERFACE COUNT FILE
  mkfifo "$work/dump.err"
  "$build/bin/velkor-dump" -l "$build/lib/libVelkorRP.so" -p "$1" -i "$2" -n "$3" -w "$4" \
    2>"$work/dump.err" &
  local dump=$!
  exec 4<"$work/dump.err"
  read -r -t 20 listening <&4 # "velkor-dump: listening to device 1 ..."
  mapfile -t commands < <(frames "$(tr '[:upper:]' '[:lower:]' <<<"$1")" "$3")
  control "${commands[@]}"
  local status=0
  wait "$dump" || status=$?
  local rest
  rest="$(cat <&4)"
  exec 4<&-
  [ "$status" -eq 0 ] || { echo "velkor-dump ended with $status: $listening $rest" >&2; exit 1; }
  rm "$work/dump.err"
}
capture J1939 velkor-1-j1939 8 "$work/j1939.pcapng"
capture J1708 velkor-1-j1708 8 "$work/j1708.pcapng"
mergecap -a -w "$work/velkor.pcapng" "$work/j1939.pcapng" "$work/j1708.pcapng"

# Wireshark on a virtual display (no window manager: the window's size comes from Wireshark's "recent"
# file), the DM1 selected and its J1939 details expanded (Shift+Right, View > Expand Subtrees); the
# picture once its window shows the file.
mkdir -p "$work/home/.config/wireshark"
cat >"$work/home/.config/wireshark/recent" <<RECENT
gui.geometry_main_x: 0
gui.geometry_main_y: 0
gui.geometry_main_width: 1280
gui.geometry_main_height: 860
gui.geometry_main_maximized: FALSE
RECENT
xvfb-run -a -s "-screen 0 1280x860x24" env HOME="$work/home" bash -c '
  wireshark -r "$1/velkor.pcapng" -d can.subdissector,j1939 -X "lua_script:$PWD/tools/wireshark/j1708.lua" \
    -g 5 >"$1/wireshark.log" 2>&1 &
  window=""
  for _ in $(seq 100); do
    window="$(xdotool search --name "velkor.pcapng" | head -1)" && [ -n "$window" ] && break
    sleep 0.2
  done
  sleep 2 # the packet list and the details fill in after the window shows
  # A click on the details row "SAE J1939" selects it; Shift+Right expands its subtrees.
  xdotool mousemove --window "$window" 60 509 click 1 key shift+Right
  sleep 1
  import -window root docs/wireshark.png
  kill %1' _ "$work"
echo "docs/wireshark.png"
