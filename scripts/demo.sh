#!/usr/bin/env bash
# The first command on a fresh machine: installs what is missing, builds what the demo runs
# (the library, the quillon client and the reference service) into build-demo, and runs the
# scripted session (scripts/demo-session.sh) against a local reference service.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
quillon_install_missing
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_BUILD_TESTS=OFF \
    -DQUILLON_BUILD_EXAMPLES=OFF -DQUILLON_BUILD_DOCS=OFF -DQUILLON_BENCH=OFF -DQUILLON_FUZZ=OFF
cmake --build build-demo -j "$(nproc)" --target quillon quillon-devservice
exec scripts/demo-session.sh build-demo
