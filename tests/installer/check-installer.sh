#!/usr/bin/env bash
# Installs the Windows installer silently into a throwaway wine64 prefix, checks every file, key and
# list entry it puts down, uninstalls it silently and checks that it took away exactly what it added.
#
#   tests/installer/check-installer.sh [VelkorSetup.exe]     (default: build/installer/VelkorSetup.exe)
#
# Rounds in one prefix: a machine that has only another vendor's RP1210.ini; a machine that has its
# own VelkorRP.ini and settings values, which the installer keeps and the uninstaller leaves; then
# upgrades to a later version (an installer built here by scripts/build-installer.sh with a later
# version and a changed example), over an unedited and over an edited configuration and settings;
# an uninstall and a new installation after those edits; last the devices' ports given on the
# command line (/DEVICE1=, /DEVICE2=), refused when they name no port.
# The DLLs and the program are compared with those of the windows-x64 and windows-x86 builds, the
# configuration with the Windows example that build-installer.sh made from packaging/VelkorRP.ini.
# Ends with "installer: N passed, M failed"; exits non-zero when a check failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
setup=$(realpath "${1:-$root/build/installer/VelkorSetup.exe}")
x64=$root/build/windows-x64/lib
x86=$root/build/windows-x86/lib
example=$root/build/installer/VelkorRP.ini
upgrade=$root/build/installer/upgrade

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
    rm -rf "$WINEPREFIX" "$upgrade"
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
setDword() { # setDword key name value
    "$WINE" reg add "$key\\$1" /v "$2" /t REG_DWORD /d "$3" /f >/dev/null 2>&1
    "$WINESERVER" -w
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
check "64-bit cable server beside the 64-bit DLL" same "$x64/velkor-cable-server.exe" "$windows/system32/velkor-cable-server.exe"
check "32-bit cable server beside the 32-bit DLL" same "$x86/velkor-cable-server.exe" "$windows/syswow64/velkor-cable-server.exe"
check "VelkorRP.ini in the Windows directory" same "$example" "$windows/VelkorRP.ini"
check "the example beside the program" same "$example" "$program/VelkorRP.ini.example"
# The Windows example: CR LF line ends, Windows folders and port names, the settings of the one example.
check "VelkorRP.ini: every line ends in CR LF" not grep -q $'[^\r]$\|^$' "$windows/VelkorRP.ini"
check "VelkorRP.ini: no Linux paths" not grep -q '/etc\|/dev/\|ttyS\|ttyUSB' "$windows/VelkorRP.ini"
for said in 'VELKORRP_CONFIG_DIR' 'Windows directory (C:\\Windows)' 'COMn is the' '\\\\.\\COM12'; do
    check "VelkorRP.ini says $said" grep -q "$said" "$windows/VelkorRP.ini"
done
settings() { tr -d '\r' <"$1" | grep -v '^;'; }
check "VelkorRP.ini: the sections and keys of packaging/VelkorRP.ini" \
    same <(settings "$root/packaging/VelkorRP.ini") <(settings "$windows/VelkorRP.ini")
check "VelkorSelfTest in Program Files" same "$x64/VelkorSelfTest.exe" "$program/VelkorSelfTest.exe"
check "Start-menu entry" test -f "$menu/VelkorSelfTest.lnk"
# The uninstall entry shows the program's icon and the size of what was put down.
uninstallValue() {
    "$WINE" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VelkorCOM' /v "$1" 2>/dev/null |
        tr -d '\r' | awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}
check "uninstall entry's icon: the program's" \
    test "$(uninstallValue DisplayIcon)" = 'C:\Program Files\Tessaly Labs\VelkorSelfTest\VelkorSelfTest.exe,0'
installedKiB=$(( $(cat "$x64/VelkorRP.dll" "$x86/VelkorRP.dll" "$x64/velkor-cable-server.exe" \
    "$x86/velkor-cable-server.exe" "$program"/* | wc -c) / 1024 ))
size=$(( $(uninstallValue EstimatedSize) ))
check "uninstall entry's size ($size KiB) is what was put down ($installedKiB KiB)" \
    test "$size" -ge $((installedKiB - 8)) -a "$size" -le $((installedKiB + 8))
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
    "$windows/system32/velkor-cable-server.exe" "$windows/syswow64/velkor-cable-server.exe" \
    "$windows/VelkorRP.ini.new" "$program" "$c/Program Files/Tessaly Labs" "$menu"; do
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
check "the example offered beside it" same "$example" "$windows/VelkorRP.ini.new"
check "an existing AllowTestMaskChanges is kept" test "$(dword Main AllowTestMaskChanges)" = 0x1
check "an existing TestMask is kept" test "$(dword ATA TestMask)" = 0x1
check "a missing TestMask is made" test "$(dword ALDL TestMask)" = 0x3
runWine "$program/Uninstall.exe" /S
check "VelkorRP.ini the installer found stays" same "$WINEPREFIX/VelkorRP.ini.before" "$windows/VelkorRP.ini"
check "the example offered beside it goes" absent "$windows/VelkorRP.ini.new"
check "values the installer found stay" test "$(dword Main AllowTestMaskChanges)/$(dword ATA TestMask)" = 0x1/0x1
check "values the installer made go" test "$(dword ALDL TestMask)/$(dword J1939 TestMask)" = missing/missing
check "keys the installer made go" not hasKey "$key\\ALDL"
check "RP1210.ini as it was found, again" same "$WINEPREFIX/RP1210.ini.before" "$windows/RP1210.ini"

# Upgrades: the installer of a later version, whose example has changed.
version=$(sed -n 's/^project(Velkor VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
later=${version%.*}.$((${version##*.} + 1))
mkdir -p "$upgrade"
{ cat "$example"; printf '; The example of version %s.\r\n' "$later"; } >"$upgrade/VelkorRP.ini"
bash "$root/scripts/build-installer.sh" --version "$later" --example "$upgrade/VelkorRP.ini" \
    --output "$upgrade/VelkorSetup.exe" >"$upgrade/build.log" 2>&1 || { cat "$upgrade/build.log" >&2; exit 1; }
uninstallKey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VelkorCOM'
displayVersion() {
    "$WINE" reg query "$uninstallKey" /v DisplayVersion 2>/dev/null | tr -d '\r' | awk '$1 == "DisplayVersion" { print $3 }'
}
rm -f "$windows/VelkorRP.ini"
"$WINE" reg delete 'HKLM\SOFTWARE\Tessaly Labs' /f >/dev/null 2>&1
"$WINESERVER" -w

# Round 3: nothing edited since the installation: the configuration becomes the later example.
runWine "$setup" /S
runWine "$upgrade/VelkorSetup.exe" /S
check "upgrade registers the later version" test "$(displayVersion)" = "$later"
check "an unedited VelkorRP.ini becomes the later example" same "$upgrade/VelkorRP.ini" "$windows/VelkorRP.ini"
check "no example offered beside an unedited one" absent "$windows/VelkorRP.ini.new"
check "settings values as installed" test "$(dword Main AllowTestMaskChanges)/$(dword ATA TestMask)" = 0x0/0x3
runWine "$program/Uninstall.exe" /S
check "an unedited VelkorRP.ini goes" absent "$windows/VelkorRP.ini"
check "settings keys removed after the upgrade" not hasKey 'HKLM\SOFTWARE\Tessaly Labs'

# Round 4: the technician set the port and changed two settings values.
runWine "$setup" /S
sed -i 's/^DeviceParams=COM1\r$/DeviceParams=COM3\r/' "$windows/VelkorRP.ini"
check "the configuration is edited here" grep -q $'^DeviceParams=COM3\r$' "$windows/VelkorRP.ini"
cp "$windows/VelkorRP.ini" "$WINEPREFIX/VelkorRP.ini.edited"
setDword Main AllowTestMaskChanges 1
setDword J1939 TestMask 1
runWine "$upgrade/VelkorSetup.exe" /S
check "upgrade keeps the edited VelkorRP.ini" same "$WINEPREFIX/VelkorRP.ini.edited" "$windows/VelkorRP.ini"
# The example offered beside it keeps the port the configuration names for device 1.
check "upgrade offers the later example beside it, with the port set" \
    same <(sed 's/^DeviceParams=COM1\r$/DeviceParams=COM3\r/; s/^\(DeviceDescription=.*\) on COM1\r$/\1 on COM3\r/' \
        "$upgrade/VelkorRP.ini") "$windows/VelkorRP.ini.new"
check "upgrade keeps the changed values" test "$(dword Main AllowTestMaskChanges)/$(dword J1939 TestMask)" = 0x1/0x1
check "upgrade keeps the unchanged values" test "$(dword ATA TestMask)/$(dword ALDL TestMask)" = 0x3/0x3
runWine "$program/Uninstall.exe" /S
check "uninstall leaves the edited VelkorRP.ini" same "$WINEPREFIX/VelkorRP.ini.edited" "$windows/VelkorRP.ini"
check "uninstall removes the example offered beside it" absent "$windows/VelkorRP.ini.new"
check "uninstall leaves the changed values" \
    test "$(dword Main AllowTestMaskChanges)/$(dword J1939 TestMask)" = 0x1/0x1
check "uninstall removes the unchanged values and their keys" \
    test "$(dword ATA TestMask)/$(dword ALDL TestMask)" = missing/missing
check "uninstall removes the keys it emptied" not hasKey "$key\\ALDL"

# Round 5: the same edits, then the uninstaller of the same version; installed again, the port the
# technician set is still the one used.
rm -f "$windows/VelkorRP.ini"
"$WINE" reg delete 'HKLM\SOFTWARE\Tessaly Labs' /f >/dev/null 2>&1
"$WINESERVER" -w
runWine "$setup" /S
cp "$WINEPREFIX/VelkorRP.ini.edited" "$windows/VelkorRP.ini"
setDword Main AllowTestMaskChanges 1
setDword J1939 TestMask 1
runWine "$program/Uninstall.exe" /S
check "uninstall leaves the VelkorRP.ini edited since it was installed" \
    same "$WINEPREFIX/VelkorRP.ini.edited" "$windows/VelkorRP.ini"
check "uninstall leaves the values changed since they were installed" \
    test "$(dword Main AllowTestMaskChanges)/$(dword J1939 TestMask)/$(dword ATA TestMask)" = 0x1/0x1/missing
runWine "$setup" /S
check "a new installation keeps the edited VelkorRP.ini" same "$WINEPREFIX/VelkorRP.ini.edited" "$windows/VelkorRP.ini"
check "a new installation keeps the changed values" \
    test "$(dword Main AllowTestMaskChanges)/$(dword J1939 TestMask)" = 0x1/0x1
runWine "$program/Uninstall.exe" /S
check "and its uninstall leaves them" test "$(dword Main AllowTestMaskChanges)/$(dword J1939 TestMask)" = 0x1/0x1
check "and its uninstall leaves the edited VelkorRP.ini" same "$WINEPREFIX/VelkorRP.ini.edited" "$windows/VelkorRP.ini"
check "RP1210.ini as it was found, after the upgrades" same "$WINEPREFIX/RP1210.ini.before" "$windows/RP1210.ini"

# Round 6: the ports of the devices on the command line of a silent installation. A value that is no
# port stops the installer before it writes anything; COM5 and none are written into the example it
# puts down (its DeviceParams and DeviceDescription lines, every other byte as it was); installed
# again without the options, the ports stay; over an edited configuration, the choice goes only into
# the example offered beside it.
rm -f "$windows/VelkorRP.ini"
"$WINE" reg delete 'HKLM\SOFTWARE\Tessaly Labs' /f >/dev/null 2>&1
"$WINESERVER" -w
for bad in COM0 COM257 COM05 com1x COM LPT1 '' '\\.\COM5'; do
    "$WINE" "$setup" /S "/DEVICE1=$bad" >/dev/null 2>"$WINEPREFIX/refused.txt"
    status=$?
    "$WINESERVER" -w
    check "/DEVICE1=$bad: exit code 2" test "$status" = 2
    check "/DEVICE1=$bad: the reason on the standard error" \
        grep -qF "/DEVICE1=$bad names no port: give COM1 to COM256, or none" "$WINEPREFIX/refused.txt"
    check "/DEVICE1=$bad: nothing installed" test ! -e "$windows/VelkorRP.ini" -a ! -e "$program"
done
"$WINE" "$setup" /S /DEVICE1=COM3 /DEVICE2=COM1,COM2 >/dev/null 2>&1
status=$?
"$WINESERVER" -w
check "/DEVICE2=COM1,COM2 after a good /DEVICE1: refused too, nothing installed" \
    test "$status" = 2 -a ! -e "$windows/VelkorRP.ini"
# The example with device 1 on COM5 and device 2 on none, as the installer is to write it.
sed -e 's/^DeviceParams=COM1\r$/DeviceParams=COM5\r/' -e 's/^DeviceParams=COM2\r$/DeviceParams=none\r/' \
    -e 's/^\(DeviceDescription=Velkor COM cable\) on COM1\r$/\1 on COM5\r/' \
    -e 's/^\(DeviceDescription=Velkor COM cable\) on COM2\r$/\1, no port chosen\r/' \
    "$example" >"$WINEPREFIX/VelkorRP.ini.com5"
check "the expected file names COM5 and none" \
    test "$(grep -c -e $'^DeviceParams=COM5\r$' -e $'^DeviceParams=none\r$' "$WINEPREFIX/VelkorRP.ini.com5")" = 2
runWine "$setup" /S /DEVICE1=com5 /DEVICE2=NONE
check "/DEVICE1=COM5 /DEVICE2=none: VelkorRP.ini names them" same "$WINEPREFIX/VelkorRP.ini.com5" "$windows/VelkorRP.ini"
check "the example beside the program with them" same "$WINEPREFIX/VelkorRP.ini.com5" "$program/VelkorRP.ini.example"
runWine "$setup" /S
check "installed again without the options, the ports stay" same "$WINEPREFIX/VelkorRP.ini.com5" "$windows/VelkorRP.ini"
{ cat "$WINEPREFIX/VelkorRP.ini.com5"; printf '; edited here\r\n'; } >"$windows/VelkorRP.ini"
cp "$windows/VelkorRP.ini" "$WINEPREFIX/VelkorRP.ini.edited"
runWine "$setup" /S /DEVICE1=COM7
check "/DEVICE1=COM7 over an edited VelkorRP.ini keeps it" same "$WINEPREFIX/VelkorRP.ini.edited" "$windows/VelkorRP.ini"
check "the example offered beside it names COM7 and keeps none" \
    same <(sed 's/COM5\r$/COM7\r/' "$WINEPREFIX/VelkorRP.ini.com5") "$windows/VelkorRP.ini.new"
runWine "$program/Uninstall.exe" /S
check "uninstall leaves the edited VelkorRP.ini" same "$WINEPREFIX/VelkorRP.ini.edited" "$windows/VelkorRP.ini"
rm -f "$windows/VelkorRP.ini"
runWine "$setup" /S /DEVICE2=COM12
check "/DEVICE2=COM12 alone: device 1 as in the example" \
    test "$(tr -d '\r' <"$windows/VelkorRP.ini" | grep '^DeviceParams=' | tr '\n' ' ')" = 'DeviceParams=COM1 DeviceParams=COM12 '
runWine "$program/Uninstall.exe" /S
check "uninstall removes the configuration it wrote with the ports" absent "$windows/VelkorRP.ini"
rm -f "$windows/VelkorRP.ini"
"$WINE" reg delete 'HKLM\SOFTWARE\Tessaly Labs' /f >/dev/null 2>&1
"$WINESERVER" -w
# >>> Wireshark: velkor-extcap and the J1708 dissector ------------------------------------------------
# Rounds 1 and 2 had no Wireshark: nothing of it was put down. Round 3: a Wireshark installation (its
# App Paths key and its program): the capture program goes into its extcap folder, the dissector among
# its plugins; the uninstaller takes them away and leaves Wireshark's folders.
wireshark="$c/Program Files/Wireshark"
check "no Wireshark: no Wireshark folder made" absent "$wireshark"
mkdir -p "$wireshark/extcap" "$wireshark/plugins"
touch "$wireshark/Wireshark.exe"
"$WINE" reg add 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\Wireshark.exe' /v Path /t REG_SZ \
    /d 'C:\Program Files\Wireshark' /f >/dev/null 2>&1
"$WINESERVER" -w
runWine "$setup" /S
check "velkor-extcap.exe in Wireshark's extcap folder" \
    same "$root/build/windows-x64/lib/velkor-extcap.exe" "$wireshark/extcap/velkor-extcap.exe"
check "the J1708 dissector among Wireshark's plugins" same "$root/tools/wireshark/j1708.lua" "$wireshark/plugins/velkor/j1708.lua"
check "its name table beside it" same "$root/tools/wireshark/j1587-names.txt" "$wireshark/plugins/velkor/j1587-names.txt"
runWine "$program/Uninstall.exe" /S
check "removed: velkor-extcap.exe" absent "$wireshark/extcap/velkor-extcap.exe"
check "removed: the dissector's folder" absent "$wireshark/plugins/velkor"
check "Wireshark's own folders stay" test -d "$wireshark/extcap" -a -d "$wireshark/plugins" -a -f "$wireshark/Wireshark.exe"
# <<< Wireshark ---------------------------------------------------------------------------------------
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
    # A 32-bit and a 64-bit host on one cable: the 32-bit one holds it (its DLL starts the 32-bit cable
    # server), the 64-bit one connects through the server beside its own DLL's and sends, and the
    # 32-bit one reads that.
    local host64=$root/build/windows-x64/tests/installer/installed_dll_host.exe
    if [ ! -f "$host64" ]; then
        check "64-bit host program built (windows-x64 preset)" test -f "$host64"
    else
        output=$(WINEPREFIX=$prefix VELKOR_WINE_BITS=32 VELKOR_WINE_CABLES=1 \
            VELKOR_CABLE_SIM=${VELKOR_CABLE_SIM:-$root/build/debug/tools/cable-sim/velkor-cable-sim} \
            "$root/tests/wine/run.sh" "$host" --share "Z:${host64//\//\\}" 2>&1 | tr -d '\r')
        status=$?
        echo "$output" | sed 's/^/  32-bit and 64-bit hosts: /'
        check "64-bit host connects while the 32-bit one holds the cable, and sends" \
            test "$(grep -c -x -e 'send: connect (the other host holds the cable): 0' -e 'send: blocking send: 0' <<<"$output")" = 2
        check "32-bit host reads what the 64-bit one sent" \
            test "$status/$(grep -c -x -e 'share: read what the other host sent: yes' -e 'share: disconnect: 0' <<<"$output")" = 0/2
    fi
    WINEPREFIX=$prefix VELKOR_WINE_BITS=32 "$root/tests/wine/run.sh" --done
}
check32BitHost

echo "installer: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
