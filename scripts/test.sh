#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
quillon_install_missing
quillon_build build
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300
