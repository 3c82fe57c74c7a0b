#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: on the Qt 5 build (build/)
# and on the Qt 6 build (build-qt6/), then both installed side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
quillon_install_missing
# The benchmarks are built too and run once in their short mode (ctest bench_short).
quillon_build build -DQUILLON_BENCH=ON
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300
# The same suite, examples and packaging checks with Qt 6; the benchmarks measure the Qt 5 build.
quillon_build build-qt6 -DQUILLON_QT_MAJOR=6
ctest --test-dir build-qt6 --output-on-failure -j "$(nproc)" --timeout 300
tests/packaging/check_side_by_side.sh build build-qt6 "$(grep -m1 '^CMAKE_CXX_COMPILER:' build/CMakeCache.txt | cut -d= -f2)"
