#!/usr/bin/env bash
# Runs one Windows program that opens windows under wine64, on the display it was started with (run
# it under xvfb-run), in a throwaway prefix of its own: WINEPREFIX is made afresh for the run, with
# Wine's desktop on that display, and removed after it. Otherwise as run.sh (VELKOR_WINE_CABLES).
#
#   xvfb-run -a tests/wine/with-display.sh PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ -n "${WINEPREFIX:-}" ] || { echo "with-display.sh: set WINEPREFIX" >&2; exit 2; }
[ -n "${DISPLAY:-}" ] || { echo "with-display.sh: no display (run it under xvfb-run)" >&2; exit 2; }
export VELKOR_WINE_DISPLAY=keep
"$here/run.sh" --init
# No window manager draws the frames here: Wine draws them as Windows does (captions in screenshots).
WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=" "${WINE:-/usr/lib/wine/wine64}" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
trap '"$here/run.sh" --done' EXIT
"$here/run.sh" "$@"
