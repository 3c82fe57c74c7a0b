#!/bin/sh
# The shared library exports exactly the entry points of the module-definition file.
set -eu
lib=$1
def=$2
expected=$(awk '/@[0-9]+/ {print $1}' "$def" | sort)
actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort)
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
