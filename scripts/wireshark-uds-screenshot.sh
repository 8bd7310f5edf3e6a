#!/usr/bin/env bash
# Takes docs/wireshark-uds.png, the README's picture of Wireshark reading a UDS session live: the CAN
# frames of the simulated cable captured by velkor-dump -p CAN -w (the packets velkor-extcap writes on
# velkor-1-can) while a diagnostic program in other processes uses the same cable through the cable
# server: velkor-send sends DiagnosticSessionControl 10 03, ReadDataByIdentifier 22 F190 (the VIN) and
# ReadDTCInformation 19 02 FF to the UDS ECU at 18DA00F1, and velkor-dump -p ISO15765 takes the
# ECU's answers, its library sending the flow controls of the multi-frame ones. Wireshark decodes the
# frames as ISO15765 and UDS; the VIN's answer is selected with its details expanded.
#   usage: scripts/wireshark-uds-screenshot.sh   (needs the debug build; Xvfb, Wireshark, xdotool, ImageMagick)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/debug
library="$build/lib/libVelkorRP.so"
work="$(mktemp -d /tmp/velkor-wireshark-uds.XXXXXX)"
simulator_pid=""
client_pid=""
capture_pid=""
cleanup() {
  local pid
  for pid in "$capture_pid" "$client_pid" "$simulator_pid"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A simulated cable with the UDS ECU, made through the simulator's control server.
source scripts/simulated-cable.sh
start_simulator "$build" "$work"
control "new 0 velkor" "1 module uds"
cat >"$work/VelkorRP.ini" <<INI
[VendorInformation]
Name=Velkor COM cable
MessageString=VelkorRP Message
ErrorString=VelkorRP Error
TimestampWeight=1
Devices=1
Protocols=1,10
[DeviceInformation1]
DeviceID=1
DeviceDescription=Velkor COM cable (simulated)
DeviceName=Velkor COM cable
DeviceParams=$work/velkor
[ProtocolInformation1]
ProtocolDescription=CAN, 29-bit identifiers
ProtocolString=CAN
ProtocolSpeed=250,Auto
ProtocolParams=
Devices=1
[ProtocolInformation10]
ProtocolDescription=ISO 15765-2 (ISO-TP), 29-bit identifiers
ProtocolString=ISO15765
ProtocolSpeed=250,Auto
ProtocolParams=
Devices=1
INI
export VELKORRP_CONFIG_DIR="$work"

# Wireshark's capture: every CAN frame of the session, the flow controls among them. 11 frames: three
# requests; the session's answer in one frame; the VIN's 20 bytes in a first frame, a flow control
# and two consecutive frames; the faults' 11 bytes in a first frame, a flow control and one more.
frames=11
mkfifo "$work/capture.err"
"$build/bin/velkor-dump" -l "$library" -p CAN -n "$frames" -w "$work/uds.pcapng" 2>"$work/capture.err" &
capture_pid=$!
exec 4<"$work/capture.err"
read -r -t 20 listening <&4 # "velkor-dump: listening to device 1 ..."
[[ "$listening" == *listening* ]] || { echo "capture: $listening" >&2; exit 1; }

# The diagnostic program's receiving side: an ISO15765 client that answers the ECU's first frames from
# 18DAF100 with flow controls on 18DA00F1 (block size 0, STmin 0) and prints the whole messages.
mkfifo "$work/client.out" "$work/client.err"
"$build/bin/velkor-dump" -l "$library" -p ISO15765 --flow 18DAF100,18DA00F1,0,0 \
  >"$work/client.out" 2>"$work/client.err" &
client_pid=$!
exec 6<"$work/client.out" 7<"$work/client.err"
read -r -t 20 listening <&7
[[ "$listening" == *listening* ]] || { echo "diagnostic client: $listening" >&2; exit 1; }

request() { # request ID#DATA: sent by velkor-send, then the client's lines up to the ECU's whole answer
  local line
  "$build/bin/velkor-send" -l "$library" -p ISO15765 "$1"
  while read -r -t 10 line <&6; do
    echo "$line"
    [[ "$line" == *" 18DAF100#"* ]] && return 0
  done
  echo "no answer to $1" >&2
  exit 1
}
request 18DA00F1#1003   # DiagnosticSessionControl: extended session
request 18DA00F1#22F190 # ReadDataByIdentifier F190: the VIN, 20 bytes in three frames
request 18DA00F1#1902FF # ReadDTCInformation, reportDTCByStatusMask FF: the engine's faults

status=0
wait "$capture_pid" || status=$?
capture_pid=""
rest="$(cat <&4)"
exec 4<&-
[ "$status" -eq 0 ] || { echo "capture ended with $status: $rest" >&2; exit 1; }
kill "$client_pid"
wait "$client_pid" || true
client_pid=""

# Wireshark on a virtual display (no window manager: the window's size comes from Wireshark's "recent"
# file), the frames decoded as ISO15765 and those as UDS, the VIN's last frame (packet 7, where the
# answer is put together) selected and its UDS details expanded; the picture once its window shows the
# file.
mkdir -p "$work/home/.config/wireshark"
cat >"$work/home/.config/wireshark/recent" <<RECENT
gui.geometry_main_x: 0
gui.geometry_main_y: 0
gui.geometry_main_width: 1280
gui.geometry_main_height: 860
gui.geometry_main_maximized: FALSE
RECENT
xvfb-run -a -s "-screen 0 1280x860x24" env HOME="$work/home" bash -c '
  wireshark -r "$1/uds.pcapng" -d can.subdissector,iso15765 -d iso15765.subdissector,uds \
    -g 7 >"$1/wireshark.log" 2>&1 &
  window=""
  for _ in $(seq 100); do
    window="$(xdotool search --name "uds.pcapng" | head -1)" && [ -n "$window" ] && break
    sleep 0.2
  done
  sleep 2 # the packet list and the details fill in after the window shows
  # The details rows Frame, CAN and ISO15765 above it; a click on the row "Unified Diagnostic
  # Services" selects it; Shift+Right expands its subtrees.
  xdotool mousemove --window "$window" 60 526 click 1 key shift+Right
  sleep 1
  import -window root docs/wireshark-uds.png
  kill %1' _ "$work"
echo "docs/wireshark-uds.png"
