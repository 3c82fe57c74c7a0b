#!/usr/bin/env bash
# The first command on a fresh machine: installs what is missing, builds, and runs the
# scripted session (scripts/demo-session.sh) against a local reference service.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
quillon_install_missing
quillon_build build
exec scripts/demo-session.sh build
