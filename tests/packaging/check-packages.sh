#!/usr/bin/env bash
# The Debian packages as a user gets them.   usage: tests/packaging/check-packages.sh <folder of .debs>
#
# Unpacks every package into a throwaway root (dpkg -x) and checks the layout: the configuration at
# /etc/VelkorRP.ini, marked as a conffile; the library, header, pkg-config file and CMake package; the
# programs with their manual pages, the desktop entry and icon; the python-can interface. Then a small C
# host program is built against the development package, once through pkg-config and once through
# find_package(VelkorRP), and each build connects to the packaged simulated cable through the packaged
# library and gets the J1939 module's answer. The packaged velkor-dump and python-can read the same
# cable, which replays the recorded traffic the simulator's package carries. Exit status 0 when everything holds; every failure is listed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
debs="$(realpath "${1:?usage: $0 <folder of .debs>}")"
arch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"

work="$(mktemp -d /tmp/velkor-pkgtest.XXXXXX)"
simulator_pid=""
cleanup() {
  if [ -n "$simulator_pid" ]; then
    kill "$simulator_pid" 2>/dev/null || true
    wait "$simulator_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
root="$work/root"
mkdir -p "$root"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() {
  echo "ok: $*"
}

shopt -s nullglob
packages=("$debs"/*.deb)
if [ ${#packages[@]} -eq 0 ]; then
  echo "no .deb in $debs" >&2
  exit 1
fi
for deb in "${packages[@]}"; do
  dpkg -x "$deb" "$root"
done

# --- layout ---------------------------------------------------------------------------------------
lib="usr/lib/$arch"
for path in \
  etc/VelkorRP.ini \
  "$lib/libVelkorRP.so" "$lib/velkor-cable-server" \
  usr/include/VelkorRP.h \
  "$lib/pkgconfig/velkorrp.pc" \
  "$lib/cmake/VelkorRP/VelkorRPConfig.cmake" \
  "$lib/cmake/VelkorRP/VelkorRPConfigVersion.cmake" \
  usr/bin/VelkorSelfTest usr/bin/velkor-cable-sim usr/bin/velkor-dump usr/bin/velkor-send \
  usr/share/applications/velkor-selftest.desktop \
  usr/share/icons/hicolor/scalable/apps/velkor-selftest.svg \
  usr/share/man/man1/VelkorSelfTest.1.gz usr/share/man/man1/velkor-cable-sim.1.gz \
  usr/share/man/man1/velkor-dump.1.gz usr/share/man/man1/velkor-send.1.gz usr/share/man/man1/velkor-extcap.1.gz \
  usr/share/man/man5/VelkorRP.ini.5.gz \
  usr/share/velkor-cable-sim/j1939-truck-traffic.log \
  usr/lib/python3/dist-packages/velkor_can/bus.py \
  "$lib/wireshark/extcap/velkor-extcap" \
  "$lib/wireshark/plugins/velkor/j1708.lua" "$lib/wireshark/plugins/velkor/j1587-names.txt"; do
  if [ -e "$root/$path" ]; then pass "/$path"; else fail "/$path is missing"; fi
done
if [ -e "$root/usr/etc" ]; then fail "/usr/etc exists"; else pass "nothing in /usr/etc"; fi
if dpkg-deb --ctrl-tarfile "$debs"/libvelkorrp_*.deb | tar -xOf - ./conffiles 2>/dev/null | grep -qx /etc/VelkorRP.ini; then
  pass "/etc/VelkorRP.ini is a conffile of libvelkorrp"
else
  fail "/etc/VelkorRP.ini is no conffile of libvelkorrp"
fi
if readelf -d "$root/$lib/libVelkorRP.so" | grep -q 'Library soname: \[libVelkorRP.so\]'; then
  pass "SONAME libVelkorRP.so"
else
  fail "libVelkorRP.so lacks its SONAME"
fi

# --- the simulated cable, and a configuration made from the packaged one ----------------------------
fifo="$work/simulator.out"
mkfifo "$fifo"
# The simulator looks for its recordings where its package puts them; here they lie in the throwaway root.
if grep -aq /usr/share/velkor-cable-sim "$root/usr/bin/velkor-cable-sim"; then
  pass "the simulator's recordings are looked for in /usr/share/velkor-cable-sim"
else
  fail "the simulator does not look for its recordings in /usr/share/velkor-cable-sim"
fi
"$root/usr/bin/velkor-cable-sim" --unpaced --replay --data-dir "$root/usr/share/velkor-cable-sim" \
  --link "$work/cable" >"$fifo" 2>"$work/simulator.err" &
simulator_pid=$!
exec 3<"$fifo"
if ! read -r -t 10 port <&3; then
  echo "the packaged simulator made no port:" >&2
  cat "$work/simulator.err" >&2
  exit 1
fi
pass "packaged simulator on $port"
mkdir -p "$work/config"
sed "s|^DeviceParams=COM1$|DeviceParams=$work/cable|" "$root/etc/VelkorRP.ini" >"$work/config/VelkorRP.ini"
export VELKORRP_CONFIG_DIR="$work/config"
export LD_LIBRARY_PATH="$root/$lib"

run_host() { # name program
  local output
  if output="$(timeout 20 "$2" 2>&1)" && [ "$output" = "answer 18FFF921#0A01010203040000" ]; then
    pass "$1: $output"
  else
    fail "$1 did not get the answer: $output"
  fi
}

# --- a host built through pkg-config ----------------------------------------------------------------
if flags="$(PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$root/$lib/pkgconfig" pkg-config --cflags --libs velkorrp)" &&
  cc -std=c99 -Wall -Wextra -Werror "$here/host/velkor-host.c" $flags -o "$work/host-pkg-config"; then
  pass "host built with pkg-config ($flags)"
  run_host "pkg-config host" "$work/host-pkg-config"
else
  fail "host does not build with pkg-config"
fi

# --- a host built through find_package(VelkorRP) ----------------------------------------------------
if cmake -S "$here/host" -B "$work/host-cmake" -DCMAKE_PREFIX_PATH="$root/usr" >"$work/cmake.log" 2>&1 &&
  cmake --build "$work/host-cmake" >>"$work/cmake.log" 2>&1; then
  pass "host built with find_package(VelkorRP)"
  run_host "CMake host" "$work/host-cmake/velkor-host"
else
  fail "host does not build with find_package(VelkorRP):"
  cat "$work/cmake.log" >&2
fi

# --- the packaged tools and the python-can interface on the same cable -------------------------------
if output="$(timeout 20 "$root/usr/bin/velkor-dump" -l "$root/$lib/libVelkorRP.so" -n 1 0CF00400:1FFFFFFF 2>/dev/null)" &&
  [[ "$output" =~ ^\([0-9]+\.[0-9]{6}\)\ rp1210-1\ 0CF00400#[0-9A-F]{16}$ ]]; then
  pass "velkor-dump: $output"
else
  fail "velkor-dump printed: $output"
fi
# Shared=Yes: two packaged velkor-dumps read the cable at once through the packaged server beside the
# packaged library.
mkdir -p "$work/shared" "$work/runtime"
chmod 700 "$work/runtime"
sed "s|^DeviceParams=COM1$|DeviceParams=$work/cable\nShared=Yes|" "$root/etc/VelkorRP.ini" >"$work/shared/VelkorRP.ini"
dump_shared() {
  VELKORRP_CONFIG_DIR="$work/shared" XDG_RUNTIME_DIR="$work/runtime" timeout 20 "$root/usr/bin/velkor-dump" \
    -l "$root/$lib/libVelkorRP.so" -n 1 0CF00400:1FFFFFFF 2>/dev/null
}
dump_shared >"$work/shared/first.out" &
first_dump=$!
second="$(dump_shared)"
wait "$first_dump" || true
first="$(cat "$work/shared/first.out")"
if [[ "$first" =~ 0CF00400# && "$second" =~ 0CF00400# ]] && ls "$work/runtime/velkor/"cable-*.server >/dev/null 2>&1; then
  pass "two velkor-dumps share the cable through the packaged cable server"
else
  fail "the shared cable gave: '$first' and '$second'"
fi

python_check='
import sys, can
with can.Bus(interface="velkor", channel=1, library=sys.argv[1],
             can_filters=[{"can_id": 0x18FFF921, "can_mask": 0x1FFFFFFF}]) as bus:
    bus.send(can.Message(arbitration_id=0x18FF22F9, data=[10, 1, 0, 0, 0, 0, 0, 0]))
    answer = bus.recv(timeout=10)
    print(f"{answer.arbitration_id:08X}#{answer.data.hex().upper()}" if answer else "nothing")
'
if output="$(PYTHONPATH="$root/usr/lib/python3/dist-packages" timeout 30 /usr/bin/python3 -c "$python_check" "$root/$lib/libVelkorRP.so" 2>&1)" &&
  [ "$output" = "18FFF921#0A01010203040000" ]; then
  pass "python-can interface velkor: $output"
else
  fail "python-can interface velkor: $output"
fi

# --- Wireshark: the packaged capture program and dissector -------------------------------------------
# The capture program lists the packaged configuration's interfaces and captures the replayed J1708
# recording into a pipe; tshark reads it with the packaged dissector (tshark is in the project's
# dependencies, not in the package's).
if output="$("$root/$lib/wireshark/extcap/velkor-extcap" --extcap-interfaces)" &&
  grep -q '^interface {value=velkor-1-j1939}' <<<"$output" && grep -q '^interface {value=velkor-1-j1708}' <<<"$output"; then
  pass "velkor-extcap lists velkor-1-j1939 and velkor-1-j1708"
else
  fail "velkor-extcap listed: $output"
fi
mkfifo "$work/capture.fifo"
timeout 20 head -c 4000 "$work/capture.fifo" >"$work/capture.pcapng" &
reader_pid=$!
timeout 30 "$root/$lib/wireshark/extcap/velkor-extcap" --capture --extcap-interface velkor-1-j1708 \
  --fifo "$work/capture.fifo" --library "$root/$lib/libVelkorRP.so" 2>"$work/extcap.err" || true
wait "$reader_pid" || true
if output="$(tshark -X "lua_script:$root/$lib/wireshark/plugins/velkor/j1708.lua" -r "$work/capture.pcapng" \
  -c 1 -T fields -e j1708.mid -e j1708.checksum.status 2>/dev/null)" && [ "$output" = "$(printf '128\t1')" ]; then
  pass "the packaged dissector reads the packaged capture program's J1708: MID 128, checksum good"
else
  fail "the packaged dissector read: $output ($(cat "$work/extcap.err"))"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "The packages hold what they should, and a host built against them talks to the cable."
