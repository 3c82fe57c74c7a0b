#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: on the Qt 5 build (build/)
# and on the Qt 6 build (build-qt6/), then both installed side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
quillon_install_missing
# The benchmarks are built too and run once in their short mode (ctest bench_short).
start=$SECONDS
quillon_build build -DQUILLON_BENCH=ON
# A temporary folder of the suite's own, which it must leave as empty as it found it.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillon-suite.XXXXXX")
status=0
TMPDIR=$tmp ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300 || status=$?
echo "Qt 5: build and suite took $((SECONDS - start)) s"
start=$SECONDS
# The same suite, examples and packaging checks with Qt 6; the benchmarks measure the Qt 5 build.
# The reference service, which uses no Qt, and its own tests are the Qt 5 build's.
quillon_build build-qt6 -DQUILLON_QT_MAJOR=6 -DQUILLON_DEVSERVICE_FROM="$PWD/build/bin/quillon-devservice"
TMPDIR=$tmp ctest --test-dir build-qt6 --output-on-failure -j "$(nproc)" --timeout 300 || status=$?
TMPDIR=$tmp tests/packaging/check_side_by_side.sh build build-qt6 "$(grep -m1 '^CMAKE_CXX_COMPILER:' build/CMakeCache.txt | cut -d= -f2)" || status=$?
echo "Qt 6: build, suite and side-by-side check took $((SECONDS - start)) s"
if [ -n "$(ls -A "$tmp")" ]; then
    echo "The suite left these in its temporary folder $tmp (kept for a look):"
    ls -lA "$tmp"
    exit 1
fi
rmdir "$tmp"
exit $status
