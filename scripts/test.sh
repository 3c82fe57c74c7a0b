#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
quillon_install_missing
# The benchmarks are built too and run once in their short mode (ctest bench_short).
quillon_build build -DQUILLON_BENCH=ON
# A temporary folder of the suite's own, which it must leave as empty as it found it.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillon-suite.XXXXXX")
status=0
TMPDIR=$tmp ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300 || status=$?
if [ -n "$(ls -A "$tmp")" ]; then
    echo "The suite left these in its temporary folder $tmp (kept for a look):"
    ls -lA "$tmp"
    exit 1
fi
rmdir "$tmp"
exit $status
