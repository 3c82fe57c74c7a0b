#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
quillon_install_missing
# The benchmarks are built too and run once in their short mode (ctest bench_short).
quillon_build build -DQUILLON_BENCH=ON
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300
