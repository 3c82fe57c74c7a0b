#!/usr/bin/env bash
# The demo session ends with a non-zero status when a step misbehaves, and its service is
# stopped all the same. A stand-in client that answers nothing useful makes step 2 fail.
# Usage: demo_session_fails.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/bin"
ln -s "$build/bin/quillon-devservice" "$dir/bin/quillon-devservice"
cat >"$dir/bin/quillon" <<CLIENT
#!/bin/sh
echo "\$QUILLON_URL" >"$dir/url"
echo "no answer"
CLIENT
chmod +x "$dir/bin/quillon"

if "$src/scripts/demo-session.sh" "$dir" >"$dir/log" 2>&1; then
    cat "$dir/log"
    echo "FAIL: the session went on past a misbehaving step"
    exit 1
fi
grep -q 'step 2 failed' "$dir/log" || { cat "$dir/log"; echo "FAIL: no failure reported for step 2"; exit 1; }
url=$(cat "$dir/url")
port=${url##*:}
port=${port%/}
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "FAIL: the service still listens on port $port"
    exit 1
fi
echo "the session stopped at step 2 and its service is gone"
