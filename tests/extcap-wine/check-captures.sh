#!/usr/bin/env bash
# The captures the Windows velkor-extcap.exe wrote under Wine (ExtcapWineTest), read with the Linux
# tshark: whole files, J1939 decoded, J1708 read by the dissector with good checksums.
#   usage: check-captures.sh FOLDER DISSECTOR
set -euo pipefail
folder="$1"
dissector="$2"
status=0
# tshark fails on a file cut short or malformed; every packet counts.
j1939="$(tshark -r "$folder/velkor-1-j1939.pcapng" -d can.subdissector,j1939 -T fields -e j1939.pgn 2>/dev/null)"
if [ "$(grep -c . <<<"$j1939")" -ge 50 ] && ! grep -qv '^[0-9]\+$' <<<"$j1939"; then
  echo "ok: velkor-1-j1939: $(grep -c . <<<"$j1939") J1939 packets"
else
  echo "FAIL: velkor-1-j1939 does not read as J1939" >&2
  status=1
fi
j1708="$(tshark -X "lua_script:$dissector" -r "$folder/velkor-1-j1708.pcapng" -T fields -e j1708.mid \
  -e j1708.checksum.status 2>/dev/null)"
if [ "$(grep -c . <<<"$j1708")" -ge 50 ] && ! grep -qv "^128	1$" <<<"$j1708"; then
  echo "ok: velkor-1-j1708: $(grep -c . <<<"$j1708") J1708 messages of MID 128, checksums good"
else
  echo "FAIL: velkor-1-j1708 does not read as J1708 of MID 128 with good checksums" >&2
  status=1
fi
exit "$status"
