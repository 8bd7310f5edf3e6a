#!/usr/bin/env bash
# A Debian root beside the host with Wine for both bitnesses (wine, wine64, wine32:i386), where the
# 32-bit Windows programs run: the host keeps its own dpkg architectures and its wine64 untouched
# (installing wine32 on the host would replace its Wine).
#
#   scripts/wine-root.sh ensure                 make the root, or reuse it when it is there and current
#   scripts/wine-root.sh path                   print the root's folder
#   scripts/wine-root.sh run [--bind DIR]... [--] COMMAND [ARGUMENTS...]
#                                               run a Linux COMMAND inside the root (made first if needed)
#   scripts/wine-root.sh wine PROGRAM.exe [ARGUMENTS...]
#                                               run a Windows program of either bitness inside the root,
#                                               in WINEPREFIX (it must be made inside the root: a prefix
#                                               made by a Wine without the 32-bit half never runs
#                                               32-bit programs)
#
# "run" works in a private mount namespace (unshare -m): /proc, /sys and /dev are mounted, the clone
# this script belongs to, the current folder, WINEPREFIX's folder and every --bind DIR are bound at
# the same paths, then chroot. Nothing of it is seen outside, and it all goes with the command.
# Only root can do this (CI and the developers' machines run as root).
#
# Environment:
#   VELKOR_WINE_ROOT  the root's folder; default /var/cache/velkor/wine-root, outside any clone, so
#                     that later runs on this machine reuse it (about 1.7 GB; made in about a minute
#                     from about 280 MB of packages)
#
# The root is current when its stamp holds this script's recipe (suite, architectures, packages); a
# root with another stamp or none is made anew. A lock beside it keeps two runs from making it at once.
set -euo pipefail

SUITE=bookworm
ARCHITECTURES=amd64,i386
PACKAGES=wine,wine64,wine32:i386
RECIPE="$SUITE $ARCHITECTURES $PACKAGES"
ROOT=${VELKOR_WINE_ROOT:-/var/cache/velkor/wine-root}
STAMP=$ROOT/etc/velkor-wine-root
CLONE=$(cd "$(dirname "$0")/.." && pwd)

fail() {
    echo "wine-root.sh: $*" >&2
    exit 2
}

current() {
    [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$RECIPE" ] &&
        [ -x "$ROOT/usr/lib/wine/wine" ] && [ -x "$ROOT/usr/lib/wine/wine64" ]
}

# The host's package sources, as apt has them; Debian's own mirror where the host has none.
sources() {
    local file
    for file in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
        if [ -s "$file" ]; then
            echo "$file"
            return
        fi
    done
    echo "http://deb.debian.org/debian"
}

ensure() {
    [ "$(id -u)" -eq 0 ] || fail "making and entering the root needs root"
    current && return 0
    mkdir -p "$(dirname "$ROOT")"
    exec {lock}>"$ROOT.lock"
    flock "$lock"
    if current; then # made by another run while this one waited for the lock
        flock -u "$lock"
        return 0
    fi
    if ! command -v mmdebstrap >/dev/null; then
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap
    fi
    echo "wine-root.sh: making $ROOT ($RECIPE)" >&2
    rm -rf "$ROOT.new"
    mmdebstrap --quiet --variant=apt --architectures="$ARCHITECTURES" --include="$PACKAGES" \
        "$SUITE" "$ROOT.new" "$(sources)" >&2 || fail "mmdebstrap failed"
    echo "$RECIPE" >"$ROOT.new/etc/velkor-wine-root"
    rm -rf "$ROOT"
    mv "$ROOT.new" "$ROOT"
    flock -u "$lock"
}

# Runs "$@" in the root; the folders in binds are bound at their own paths.
enter() {
    local binds=("$CLONE" "$PWD") dir
    while [ $# -gt 0 ]; do
        case "$1" in
        --bind)
            [ $# -ge 2 ] || fail "--bind needs a folder"
            binds+=("$2")
            shift 2
            ;;
        --)
            shift
            break
            ;;
        *) break ;;
        esac
    done
    [ $# -gt 0 ] || fail "run needs a command"
    [ -n "${WINEPREFIX:-}" ] && binds+=("$(dirname "$WINEPREFIX")")
    ensure
    local mounts="mount --make-rprivate / && mount -t proc proc '$ROOT/proc' && mount --rbind /sys '$ROOT/sys' && mount --rbind /dev '$ROOT/dev'"
    for dir in "${binds[@]}"; do
        [ -d "$dir" ] || mkdir -p "$dir"
        dir=$(cd "$dir" && pwd -P)
        case "$dir" in /) continue ;; esac
        mounts+=" && mkdir -p '$ROOT$dir' && mount --bind '$dir' '$ROOT$dir'"
    done
    # The command keeps the caller's folder; the root's /tmp is its own.
    exec unshare -m -- sh -c "$mounts && cd '$PWD' && exec chroot '$ROOT' sh -c 'cd \"\$0\" && exec \"\$@\"' '$PWD' \"\$@\"" sh "$@"
}

case "${1:-}" in
ensure)
    ensure
    ;;
path)
    echo "$ROOT"
    ;;
run)
    shift
    enter "$@"
    ;;
wine)
    shift
    [ $# -gt 0 ] || fail "wine needs a program"
    [ -n "${WINEPREFIX:-}" ] || fail "wine needs WINEPREFIX"
    enter -- env WINEDEBUG="${WINEDEBUG:--all}" /usr/lib/wine/wine "$@"
    ;;
*)
    fail "usage: wine-root.sh ensure | path | run [--bind DIR]... [--] COMMAND... | wine PROGRAM.exe [ARGUMENTS...]"
    ;;
esac
