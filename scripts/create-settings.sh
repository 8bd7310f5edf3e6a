#!/bin/sh
# Creates the settings keys of VelkorSelfTest at installation (the program never creates keys).
#   usage: scripts/create-settings.sh [root folder]     (default: /etc/velkor/settings, the program's
#          default when VELKOR_SETTINGS_DIR is not set)
# Below <root>/SOFTWARE/Tessaly Labs/VelkorRP/VelkorSelfTest it makes the keys Main, ATA, ALDL and
# J1939 with their defaults: Main/AllowTestMaskChanges = 0 (the test selection stays hidden) and
# <bus>/TestMask = 3 (receive and transmit test). A value that exists already is kept, so running
# the script again (an upgrade) does not undo a user's choice.
# Each value is a file holding one line, "dword:<number>" or "text:<characters>".
set -eu
root="${1:-/etc/velkor/settings}"
program="$root/SOFTWARE/Tessaly Labs/VelkorRP/VelkorSelfTest"

put() { # key value-name content
    mkdir -p "$program/$1"
    if [ ! -e "$program/$1/$2" ]; then
        tmp="$program/$1/.$2.tmp.$$"
        printf '%s\n' "$3" > "$tmp"
        mv -f "$tmp" "$program/$1/$2"
    fi
}

put Main AllowTestMaskChanges dword:0
for bus in ATA ALDL J1939; do
    put "$bus" TestMask dword:3
done
