#!/usr/bin/env bash
# The Windows side of the test command: sets up the Windows toolchain (or reuses its
# cache), cross-builds, runs the whole suite under wine, then makes the release bundle
# and tests it on its own. Needs the Linux build (build/) for the reference service;
# builds that part when it is missing.
# Usage: scripts/test-windows.sh   (QUILLON_WIN_JOBS, QUILLON_WIN_CACHE: see the scripts it runs)
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
tests/wine/run-suite.sh build-win build
zip=$(scripts/windows-bundle.sh build-win | tail -n 1)
tests/wine/bundle-test.sh "$zip" build/bin/quillon-devservice
echo "Windows: toolchain, cross-build, suite under wine and bundle test took $((SECONDS - start)) s"
