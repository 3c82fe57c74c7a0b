#!/bin/sh
# Runs a program of the Windows build under wine, its DLLs found on WINEPATH: the
# build's own, the Windows dependencies' and the compiler's runtime. Its exit status is
# the program's.
# Usage: wine-run.sh DLL_DIRS PROGRAM.exe ARGS...   (DLL_DIRS: Unix folders, ':'-separated)
set -eu
dirs=$1
shift
winepath=
old_ifs=$IFS
IFS=:
for d in $dirs; do
    winepath="${winepath:+$winepath;}Z:$d"
done
IFS=$old_ifs
export WINEPATH="$winepath${WINEPATH:+;$WINEPATH}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ -z "${WINEPREFIX:-}" ]; then
    cache=${QUILLON_WIN_CACHE:-}
    if [ -z "$cache" ]; then
        if [ "$(id -u)" -eq 0 ]; then cache=/var/cache/quillon-win; else cache=$HOME/.cache/quillon-win; fi
    fi
    export WINEPREFIX="$cache/wine"
fi
wine=${QUILLON_WINE:-}
if [ -z "$wine" ]; then
    # Debian keeps wine64 out of PATH.
    for w in wine64 /usr/lib/wine/wine64 wine; do
        if command -v "$w" >/dev/null 2>&1; then wine=$w; break; fi
    done
fi
# A Windows program needs well over 100 ms to start under wine, so a failure sooner than
# that is wine not launching it (seen, rarely, on a loaded machine), never a test failing:
# only that is tried again, and said so.
attempt=1
while :; do
    start=$(date +%s%N)
    status=0
    "${wine:-wine64}" "$@" || status=$?
    [ "$status" -eq 0 ] && exit 0
    elapsed=$((($(date +%s%N) - start) / 1000000))
    if [ "$elapsed" -ge 100 ] || [ "$attempt" -ge 3 ]; then
        exit "$status"
    fi
    echo "wine-run: wine ended with status $status after $elapsed ms without running $1; trying again" >&2
    attempt=$((attempt + 1))
done
