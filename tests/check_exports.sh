#!/bin/sh
# The shared library exports exactly the entry points of the module-definition file
# (on Windows also at its ordinals).
set -eu
lib=$1
def=$2
case "$lib" in
*.dll)
    # "NAME @ORDINAL" from both sides.
    expected=$(awk '/@[0-9]+/ {print $1, $2}' "$def" | sort)
    objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
    actual=$("$objdump" -p "$lib" | awk '
        /^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
        /^Ordinal Base/ { base = $NF }
        table && /^\t\[/ { sub(/^\t\[ */, ""); split($0, f, /\] /); print f[2], "@" (f[1] + base); next }
        table && !/^\t\[/ { table = 0 }' | sort) ;;
*)
    expected=$(awk '/@[0-9]+/ {print $1}' "$def" | sort)
    actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort) ;;
esac
if [ "$expected" != "$actual" ]; then
    echo "exported symbols differ from $def:"
    printf '%s\n' "$expected" > /tmp/quillon-expected.$$
    printf '%s\n' "$actual" | diff /tmp/quillon-expected.$$ - || true
    rm -f /tmp/quillon-expected.$$
    exit 1
fi
count=$(printf '%s\n' "$actual" | wc -l)
[ "$count" -eq 20 ] || { echo "expected 20 exports, found $count"; exit 1; }
echo "20 exports, nothing else"
