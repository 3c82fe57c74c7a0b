#!/usr/bin/env bash
# The release bundle on its own: unpacked into an empty folder and run under a new, empty
# wine prefix with nothing on WINEPATH, quillon.exe converts to pinyin initials, logs in
# to the Linux reference service on loopback, and the token it printed (no CR at its
# end) works for the next call.
# Usage: tests/wine/bundle-test.sh BUNDLE.zip DEVSERVICE
set -euo pipefail
zip=$(realpath "$1")
devservice=$(realpath "$2")
. "$(dirname "$0")/wine-session.sh"

work=$(mktemp -d)
service_pid=
cleanup() {
    if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
        kill "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
    fi
    wine_session_stop
    rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/unpacked"
(cd "$work/unpacked" && unzip -q "$zip")
bundle=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d)
unset WINEPATH QUILLON_URL QUILLON_TOKEN
export WINEPREFIX=$work/wine
wine_session_start

passed=0
failed=0
check() {
    local what=$1 expected=$2 actual=$3
    if [ "$expected" = "$actual" ]; then
        passed=$((passed + 1))
        echo "ok: $what"
    else
        failed=$((failed + 1))
        echo "FAILED: $what"
        echo "  expected: $(printf '%s' "$expected" | od -An -c | tr -s ' ' | head -c 300)"
        echo "  actual:   $(printf '%s' "$actual" | od -An -c | tr -s ' ' | head -c 300)"
    fi
}
# No DLL folder of ours on the path: the bundle's own folder only.
runner=$(cd "$(dirname "$0")/../.." && pwd)/cmake/wine-run.sh
quillon() {
    (cd "$bundle" && "$runner" "" ./quillon.exe "$@" </dev/null 2>"$work/stderr")
}

check "pinyin initials, bytes as they are" "$(printf 'HZPYJC\nx')" "$(quillon pinyin 汉字拼音简称; printf x)"

"$devservice" --listen 127.0.0.1:0 --db "$work/demo.sqlite" >"$work/service.out" 2>"$work/service.err" &
service_pid=$!
url=
for _ in $(seq 100); do
    url=$(sed -n 's/^listening on //p' "$work/service.out")
    [ -n "$url" ] && break
    sleep 0.1
done
[ -n "$url" ] || { cat "$work/service.err" >&2; echo "the reference service did not start" >&2; exit 1; }

token=$(quillon login --url "$url" --serid demo --type desktop; printf x)
token=${token%x}
check "login prints one line ending in LF only" "1" "$(printf '%s' "$token" | grep -c -v $'\r')"
token=${token%$'\n'}
[ -n "$token" ] || { cat "$work/stderr" >&2; }
check "login's token works for the next call" "0" \
    "$(quillon select --url "$url" --serid demo --type desktop --token "$token" \
        '{"sql":"SELECT name FROM customers","params":[]}' >/dev/null; echo $?)"

echo "bundle test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
