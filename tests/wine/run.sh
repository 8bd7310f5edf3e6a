#!/usr/bin/env bash
# Runs a program of a Windows build under Wine; ctest calls it as CMAKE_CROSSCOMPILING_EMULATOR.
# The windows-x64 build's programs run under the host's wine64; the windows-x86 build's
# (VELKOR_WINE_BITS=32) under the 32-bit Wine of the Debian root of scripts/wine-root.sh: the runner
# enters that root first (making it if needed) and does all its work there.
#
#   tests/wine/run.sh PROGRAM.exe [ARGUMENTS...]   run one program (the prefix is made if missing)
#   tests/wine/run.sh --init                         make a fresh prefix for a test run
#   tests/wine/run.sh --done                         stop its wineserver and remove the prefix
#
# Environment:
#   WINEPREFIX          the throwaway Wine prefix; default: wine-prefix in the build folder that holds
#                       PROGRAM (the nearest folder above it with a CMakeCache.txt)
#   VELKOR_WINE_CABLES  simulated cables to start for this program, blank-separated, each "N" or
#                       "N:option,option": velkor-cable-sim --unpaced [options] with its
#                       pseudo-terminal linked as COMn in the prefix ("11:--silent" is a silent cable
#                       on COM11). Each program of a run uses its own port numbers. "server": a
#                       velkor-cable-sim --serve whose cables the program makes itself (COM40 and
#                       up); its port goes to the program in VELKOR_CABLE_SERVER.
#   VELKOR_CABLE_SIM    the Linux velkor-cable-sim to start (a native build's)
#   VELKOR_WINE_DISPLAY "keep": Wine uses the display in DISPLAY (see with-display.sh); else none
#   VELKOR_WINE_BITS    32: the program is a 32-bit one (see above); default 64
#
# The simulated cable stays a Linux program: Wine reaches its pseudo-terminal as COMn through a
# link in the prefix's dosdevices folder. No display is needed; Wine's own messages are silenced.
set -euo pipefail

if [ "${VELKOR_WINE_BITS:-64}" = 32 ]; then
    if [ "${VELKOR_IN_WINE_ROOT:-}" != 1 ]; then
        export VELKOR_IN_WINE_ROOT=1
        exec "$(dirname "$0")/../../scripts/wine-root.sh" run -- "$(cd "$(dirname "$0")" && pwd)/run.sh" "$@"
    fi
    # Inside the root: its wine starts a program of either bitness, with the 64-bit wineserver.
    WINE=/usr/lib/wine/wine
    WINESERVER=/usr/lib/wine/wineserver64
fi
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}
export WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree=;mshtml=" # no Mono or Gecko installer at the first start
# No display, unless the caller keeps the one it has for a program with windows (with-display.sh).
[ "${VELKOR_WINE_DISPLAY:-}" = keep ] || unset DISPLAY WAYLAND_DISPLAY

fail() {
    echo "run.sh: $*" >&2
    exit 2
}

buildFolderOf() {
    local dir
    dir=$(cd "$(dirname "$1")" && pwd)
    while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do
        dir=$(dirname "$dir")
    done
    [ -f "$dir/CMakeCache.txt" ] || fail "no build folder above $1; set WINEPREFIX"
    echo "$dir"
}

# A new prefix with a wineserver that stays until --done, its messages kept in a file: Wine's server
# reports every pseudo-terminal hang-up (a test pulling the simulated cable) on its standard error.
makePrefix() {
    "$WINESERVER" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    "$WINESERVER" -p 2>"$WINEPREFIX.wineserver.log"
    "$WINE" wineboot --init >"$WINEPREFIX.wineboot.log" 2>&1 || fail "wineboot failed: see $WINEPREFIX.wineboot.log"
    touch "$WINEPREFIX/.ready" # the registry files appear only when the wineserver saves them
}

case "${1:-}" in
--init | --done)
    [ -n "${WINEPREFIX:-}" ] || fail "$1 needs WINEPREFIX"
    export WINEPREFIX
    if [ "$1" = --init ]; then
        makePrefix
    else
        "$WINESERVER" -k 2>/dev/null || true
        rm -rf "$WINEPREFIX" "$WINEPREFIX.wineserver.log" "$WINEPREFIX.wineboot.log"
    fi
    exit 0
    ;;
"")
    fail "usage: run.sh PROGRAM [ARGUMENTS...] | --init | --done"
    ;;
esac

program=$1
shift
export WINEPREFIX=${WINEPREFIX:-$(buildFolderOf "$program")/wine-prefix}
if [ ! -f "$WINEPREFIX/.ready" ]; then
    makePrefix # a program run by hand, outside a ctest run (which makes the prefix first)
fi

work=$(mktemp -d)
cables=()
cleanup() {
    local pid
    for pid in "${cables[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${cables[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Starts one simulated cable and waits (up to 10 s) until it has printed its port and its link.
startCable() {
    local number=${1%%:*} options=() line
    [ "$number" != "$1" ] && IFS=, read -r -a options <<<"${1#*:}"
    [ -x "${VELKOR_CABLE_SIM:-}" ] || fail "VELKOR_CABLE_SIM does not name the Linux velkor-cable-sim (build it with the debug preset)"
    local output="$work/cable$number"
    mkfifo "$output"
    "$VELKOR_CABLE_SIM" --unpaced "${options[@]}" --link "$WINEPREFIX/dosdevices/com$number" >"$output" &
    cables+=("$!")
    exec {fd}<"$output"
    read -r -t 10 line <&"$fd" || fail "cable on COM$number did not start"
    read -r -t 10 line <&"$fd" || fail "cable on COM$number made no link"
    # The descriptor stays open until the end, so the simulator never writes into a closed pipe.
}
# Starts the control server and waits (up to 10 s) until it has printed its port.
startServer() {
    [ -x "${VELKOR_CABLE_SIM:-}" ] || fail "VELKOR_CABLE_SIM does not name the Linux velkor-cable-sim (build it with the debug preset)"
    local output="$work/server" line
    mkfifo "$output"
    "$VELKOR_CABLE_SIM" --serve 0 --link-folder "$WINEPREFIX/dosdevices" >"$output" &
    cables+=("$!")
    exec {fd}<"$output"
    read -r -t 10 line <&"$fd" || fail "the cable server did not start"
    export VELKOR_CABLE_SERVER=$line
}
for cable in ${VELKOR_WINE_CABLES:-}; do
    if [ "$cable" = server ]; then
        startServer
    else
        startCable "$cable"
    fi
done

# A field of the program's PE headers: p_offset bytes past the PE signature, p_size bytes, as a number.
peField() {
    local header
    header=$(od -An -t u4 -j 60 -N 4 "$program" | tr -d ' ')
    od -An -t "u$2" -j $((header + $1)) -N "$2" "$program" | tr -d ' '
}
machine=$(peField 4 2)        # 332: i386, 34404: x86-64
subsystem=$(peField $((24 + 68)) 2) # in the optional header, at the same place for PE32 and PE32+: 2 windows, 3 console
# A Wine that cannot run the program may still exit 0: wine64 given a 32-bit program does.
if [ "$machine" = 332 ] && [ "${VELKOR_WINE_BITS:-64}" != 32 ]; then
    fail "$program is a 32-bit program: run it with VELKOR_WINE_BITS=32"
fi
status=0
"$WINE" "$program" "$@" | tee "$work/output" || status=${PIPESTATUS[0]}
# A console program (every test program) prints at least its results: one that printed nothing did
# not run, whatever the status says. A program with windows (VelkorSelfTest) prints nothing at all.
if [ "$status" -eq 0 ] && [ "$subsystem" = 3 ] && [ ! -s "$work/output" ]; then
    fail "$program printed nothing: Wine did not run it"
fi
exit "$status"
