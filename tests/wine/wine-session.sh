# Sourced: starts wine's background programs (wineserver, services, explorer) for
# WINEPREFIX with none of our streams attached, and keeps them up until the calling
# script ends. A background program started by a test would inherit that test's
# output, and ctest (or a $(...)) would wait for it until the session ends.
wine_program() {
    local name=$1 p
    for p in "$name" "/usr/lib/wine/$name"; do
        if command -v "$p" >/dev/null 2>&1; then command -v "$p"; return 0; fi
    done
    echo "$name"
}
wine=$(wine_program wine64)
wineserver=$(wine_program wineserver)

wine_session_start() {
    export WINEDEBUG=${WINEDEBUG:--all}
    export WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "${WINEPREFIX:-$HOME/.wine}"
    "$wineserver" -p </dev/null >/dev/null 2>&1 || true
    "$(wine_program wineboot)" -i </dev/null >/dev/null 2>&1 || true
    # A program that waits on its input keeps the session alive; it ends with our fd 4.
    exec 4> >(exec "$wine" cmd.exe /c "set /p x=" >/dev/null 2>&1)
}

wine_session_stop() {
    exec 4>&- 2>/dev/null || true
    "$wineserver" -k 2>/dev/null || true
}
