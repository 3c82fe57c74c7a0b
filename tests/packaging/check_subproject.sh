#!/usr/bin/env bash
# Quillon added to a host project with add_subdirectory: by default only the shared library
# is built, each of tests, tools and benchmarks can still be switched on, and the host links
# the library by its installed name (Quillon::Quillon, QuillonQt6::Quillon for Qt 6).
# Usage: check_subproject.sh SOURCE_DIR CXX QT_MAJOR
set -euo pipefail
src=$(cd "$1" && pwd) cxx=$2 qt_major=$3
. "$(dirname "$0")/consumer.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-sub.XXXXXX")
trap 'rm -rf "$work"' EXIT

n=0
# options given to the host's configure | Quillon folders that must be added
while IFS='|' read -r options expected; do
    n=$((n + 1))
    dir=$work/host$n
    # shellcheck disable=SC2086 # options are words
    cmake -S "$src/tests/packaging/subproject" -B "$dir" -DQUILLON_SOURCE_DIR="$src" -DCMAKE_CXX_COMPILER="$cxx" \
          -DQUILLON_QT_MAJOR="$qt_major" $options >"$dir.log" 2>&1 || { cat "$dir.log"; fail "configure with '$options'"; }
    added=$(cat "$dir/quillon-folders.txt")
    [ "$added" = "$expected" ] || fail "with '$options' the host added '$added', expected '$expected'"
    echo "ok: '${options:-defaults}' adds $expected"
done <<'EOF_TABLE'
|Quillon
-DQUILLON_BUILD_TESTS=ON|Quillon;tests
-DQUILLON_BUILD_TOOLS=ON|Quillon;tools
-DQUILLON_BENCH=ON|Quillon;bench
-DQUILLON_BUILD_EXAMPLES=ON|Quillon;examples/desktop
EOF_TABLE

cmake --build "$work/host1" -j 4 >"$work/build.log" 2>&1 || { tail -n 50 "$work/build.log"; fail "build"; }
archives=$(find "$work/host1" -name '*.a')
[ -z "$archives" ] || fail "the host's build made archives for the tests: $archives"
env -u LD_LIBRARY_PATH timeout 120 "$work/host1/consumer"
