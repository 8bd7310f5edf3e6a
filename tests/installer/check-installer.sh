#!/usr/bin/env bash
# Installs the Windows installer silently into a throwaway wine64 prefix, checks every file, key and
# list entry it puts down, uninstalls it silently and checks that it took away exactly what it added.
#
#   tests/installer/check-installer.sh [VelkorSetup.exe]     (default: build/installer/VelkorSetup.exe)
#
# Two rounds in one prefix: a machine that has only another vendor's RP1210.ini, then a machine that
# has its own VelkorRP.ini and settings values, which the installer keeps and the uninstaller leaves.
# The DLLs and the program are compared with those of the windows-x64 and windows-x86 builds.
# Ends with "installer: N passed, M failed"; exits non-zero when a check failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
setup=$(realpath "${1:-$root/build/installer/VelkorSetup.exe}")
x64=$root/build/windows-x64/lib
x86=$root/build/windows-x86/lib

WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}
export WINEPREFIX=$root/build/installer/wine-prefix WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree=;mshtml="

passed=0
failed=0
check() { # check "what" command...
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $what" >&2
    fi
}
finish() {
    "$WINESERVER" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
[ -n "${VELKOR_KEEP_PREFIX:-}" ] || trap finish EXIT

c=$WINEPREFIX/drive_c
windows=$c/windows
program="$c/Program Files/Tessaly Labs/VelkorSelfTest"
menu="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/Velkor COM cable"
key='HKLM\SOFTWARE\Tessaly Labs\VelkorRP\VelkorSelfTest'

# The value of a registry DWORD as reg shows it (0x3), or "missing".
dword() {
    "$WINE" reg query "$key\\$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v name="$2" '$1 == name && $2 == "REG_DWORD" { print $3; found = 1 } END { if (!found) print "missing" }'
}
hasKey() { "$WINE" reg query "$1" >/dev/null 2>&1; }
same() { cmp -s "$1" "$2"; }
not() { ! "$@"; }
absent() { [ ! -e "$1" ]; }
# Runs a program of the prefix and waits until every process of the prefix has ended (the uninstaller
# hands over to a copy of itself in the temporary folder and ends at once).
runWine() {
    "$WINE" "$@" >/dev/null 2>&1
    "$WINESERVER" -w
}

"$WINESERVER" -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
runWine wineboot --init

# Round 1: another vendor's RP1210.ini, nothing else of ours.
printf '[RP1210Support]\r\nAPIImplementations=OTHERVENDOR\r\n\r\n[OTHERVENDOR]\r\nName=Other vendor\r\n' >"$windows/RP1210.ini"
cp "$windows/RP1210.ini" "$WINEPREFIX/RP1210.ini.before"
runWine "$setup" /S
check "64-bit VelkorRP.dll in System32" same "$x64/VelkorRP.dll" "$windows/system32/VelkorRP.dll"
check "32-bit VelkorRP.dll in SysWOW64" same "$x86/VelkorRP.dll" "$windows/syswow64/VelkorRP.dll"
check "VelkorRP.ini in the Windows directory" same "$root/packaging/VelkorRP.ini" "$windows/VelkorRP.ini"
check "VelkorSelfTest in Program Files" same "$x64/VelkorSelfTest.exe" "$program/VelkorSelfTest.exe"
check "Start-menu entry" test -f "$menu/VelkorSelfTest.lnk"
check "AllowTestMaskChanges = 0" test "$(dword Main AllowTestMaskChanges)" = 0x0
for bus in ATA ALDL J1939; do
    check "$bus TestMask = 3" test "$(dword $bus TestMask)" = 0x3
done
check "RP1210.ini names the other vendor, then VelkorRP" \
    grep -qx 'APIImplementations=OTHERVENDOR,VelkorRP' <(tr -d '\r' <"$windows/RP1210.ini")
check "RP1210.ini keeps the other vendor's section" grep -q 'Name=Other vendor' "$windows/RP1210.ini"

runWine "$program/Uninstall.exe" /S
check "RP1210.ini as it was found" same "$WINEPREFIX/RP1210.ini.before" "$windows/RP1210.ini"
for file in "$windows/system32/VelkorRP.dll" "$windows/syswow64/VelkorRP.dll" "$windows/VelkorRP.ini" \
    "$program" "$c/Program Files/Tessaly Labs" "$menu"; do
    check "removed: ${file#"$c/"}" absent "$file"
done
check "settings keys removed" not hasKey 'HKLM\SOFTWARE\Tessaly Labs'
check "uninstall key removed" not hasKey 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VelkorCOM'

# Round 2: the machine has its own VelkorRP.ini and some settings values.
printf '[VendorInformation]\r\nName=configured by hand\r\n' >"$windows/VelkorRP.ini"
cp "$windows/VelkorRP.ini" "$WINEPREFIX/VelkorRP.ini.before"
"$WINE" reg add "$key\\Main" /v AllowTestMaskChanges /t REG_DWORD /d 1 /f >/dev/null 2>&1
"$WINE" reg add "$key\\ATA" /v TestMask /t REG_DWORD /d 1 /f >/dev/null 2>&1
"$WINESERVER" -w
runWine "$setup" /S
check "an existing VelkorRP.ini is kept" same "$WINEPREFIX/VelkorRP.ini.before" "$windows/VelkorRP.ini"
check "an existing AllowTestMaskChanges is kept" test "$(dword Main AllowTestMaskChanges)" = 0x1
check "an existing TestMask is kept" test "$(dword ATA TestMask)" = 0x1
check "a missing TestMask is made" test "$(dword ALDL TestMask)" = 0x3
runWine "$program/Uninstall.exe" /S
check "VelkorRP.ini the installer found stays" same "$WINEPREFIX/VelkorRP.ini.before" "$windows/VelkorRP.ini"
check "values the installer found stay" test "$(dword Main AllowTestMaskChanges)/$(dword ATA TestMask)" = 0x1/0x1
check "values the installer made go" test "$(dword ALDL TestMask)/$(dword J1939 TestMask)" = missing/missing
check "keys the installer made go" not hasKey "$key\\ALDL"
check "RP1210.ini as it was found, again" same "$WINEPREFIX/RP1210.ini.before" "$windows/RP1210.ini"

# ---- The 32-bit DLL in a 32-bit host ------------------------------------------------------------
# Installed into a prefix of the 32-bit Wine (the Debian root of scripts/wine-root.sh, where the
# prefix is made: the host's wine64 runs no 32-bit program), a 32-bit host program
# (tests/installer/InstalledDllHost.cpp) loads VelkorRP.dll by its bare name, which must come from
# SysWOW64, and connects through it, with the installed VelkorRP.ini, to a simulated cable on COM1.
check32BitHost() {
    local prefix=$root/build/installer/wine-prefix-x86 host=$root/build/windows-x86/tests/installer/installed_dll_host.exe
    local output
    if [ ! -f "$host" ]; then
        check "32-bit host program built (windows-x86 preset)" test -f "$host"
        return
    fi
    (
        export WINEPREFIX=$prefix VELKOR_WINE_BITS=32
        export VELKOR_CABLE_SIM=${VELKOR_CABLE_SIM:-$root/build/debug/tools/cable-sim/velkor-cable-sim}
        "$root/tests/wine/run.sh" --init &&
            "$root/scripts/wine-root.sh" run -- /usr/lib/wine/wine "$setup" /S >/dev/null 2>&1
    ) || echo "check-installer.sh: the 32-bit Wine prefix could not be made" >&2
    check "32-bit Wine: 32-bit VelkorRP.dll in SysWOW64" same "$x86/VelkorRP.dll" "$prefix/drive_c/windows/syswow64/VelkorRP.dll"
    output=$(WINEPREFIX=$prefix VELKOR_WINE_BITS=32 VELKOR_WINE_CABLES=1 \
        VELKOR_CABLE_SIM=${VELKOR_CABLE_SIM:-$root/build/debug/tools/cable-sim/velkor-cable-sim} \
        "$root/tests/wine/run.sh" "$host" 2>&1 | tr -d '\r')
    local status=$?
    echo "$output" | sed 's/^/  32-bit host: /'
    check "32-bit host loads VelkorRP.dll from SysWOW64" grep -qx 'from SysWOW64 in a 32-bit process: yes' <<<"$output"
    check "32-bit host connects to the simulated cable, sends and disconnects" \
        test "$status/$(grep -c -x -e 'connect: 0' -e 'blocking send: 0' -e 'disconnect: 0' <<<"$output")" = 0/3
    WINEPREFIX=$prefix VELKOR_WINE_BITS=32 "$root/tests/wine/run.sh" --done
}
check32BitHost

echo "installer: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
