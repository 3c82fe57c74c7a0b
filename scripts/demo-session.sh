#!/usr/bin/env bash
# The demo's scripted session: starts quillon-devservice on a free loopback port and walks
# through the library with the quillon client. Every step prints what it runs and what came
# back; a step that misbehaves stops the session with a non-zero status. The service is
# always stopped.
# Usage: scripts/demo-session.sh [BUILD_DIR]   (default: build)
# It ends with the lines to paste for going on by hand.
set -euo pipefail

build=${1:-build}
quillon=$build/bin/quillon
service=$build/bin/quillon-devservice
for program in "$quillon" "$service"; do
    [ -x "$program" ] || { echo "demo: $program not found; build first (scripts/demo.sh does)" >&2; exit 1; }
done

work=$(mktemp -d)
service_pid=
cleanup() {
    if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
        kill "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step_no=0
step() {
    step_no=$((step_no + 1))
    printf '\n[%d] %s\n' "$step_no" "$*"
}
fail() {
    echo "demo: step $step_no failed: $*" >&2
    exit 1
}

# Shell-quotes what needs it, for showing a command as one would type it.
quote() {
    local a out=()
    for a in "$@"; do
        if [[ $a =~ ^[A-Za-z0-9_./:=@%+-]+$ ]]; then out+=("$a"); else out+=("'${a//\'/\'\\\'\'}'"); fi
    done
    printf '%s' "${out[*]}"
}

# Runs the client, shows the command and what came back; sets RC, OUT and ERR.
run() {
    printf '  $ quillon %s\n' "$(quote "$@")"
    set +e
    "$quillon" "$@" >"$work/out" 2>"$work/err"
    RC=$?
    set -e
    OUT=$(cat "$work/out")
    ERR=$(cat "$work/err")
    if [ -n "${HIDE_OUT:-}" ]; then
        echo "    (standard output not shown)"
    elif [ -n "$OUT" ]; then
        printf '%s\n' "$OUT" | sed 's/^/    /'
    fi
    [ -z "$ERR" ] || printf '%s\n' "$ERR" | sed 's/^/    (stderr) /'
    printf '    (exit status %d)\n' "$RC"
}
expect_ok() {
    [ "$RC" -eq 0 ] || fail "expected success, got exit status $RC"
}
expect_out() {
    [[ $OUT == *"$1"* ]] || fail "expected the answer to contain: $1"
}
expect_error() {
    [ "$RC" -eq 1 ] || fail "expected a failure (exit status 1), got $RC"
    [[ $ERR == "error $1: "* ]] || fail "expected \"error $1: ...\" on standard error"
}

step "Start quillon-devservice on a free loopback port"
"$service" --listen 127.0.0.1:0 --db "$work/demo.sqlite" >"$work/service.out" 2>"$work/service.log" &
service_pid=$!
url=
for _ in $(seq 100); do
    url=$(sed -n 's/^listening on \(http:[^ ]*\)$/\1/p' "$work/service.out")
    [ -z "$url" ] || break
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
done
[ -n "$url" ] || { cat "$work/service.log" >&2; fail "the service did not start"; }
echo "  listening on $url"
export QUILLON_URL=$url
unset QUILLON_TOKEN

step "Bind to the service and list its services"
run serverlist --pretty
expect_ok
expect_out '"serid": "demo"'

step "Log in to service demo as a desktop client"
HIDE_OUT=1 run login --serid demo --type desktop
expect_ok
[ -n "$OUT" ] || fail "no token came back"
export QUILLON_TOKEN=$OUT
echo "  token ${OUT:0:8}... (${#OUT} characters), kept in QUILLON_TOKEN for the next steps"

db=(--serid demo --type desktop)

step "Insert two customers with Chinese names"
run insert "${db[@]}" '{"sql":"INSERT INTO customers (name, city) VALUES (?, ?)","params":["陈静","杭州"]}'
expect_ok
expect_out '"affected":1'
run insert "${db[@]}" '{"sql":"INSERT INTO customers (name, city) VALUES (?, ?)","params":["刘洋","成都"]}'
expect_ok
expect_out '"affected":1'

step "Select them back"
run select "${db[@]}" --pretty \
    '{"sql":"SELECT id, name, city FROM customers WHERE city IN (?, ?) ORDER BY id","params":["杭州","成都"]}'
expect_ok
expect_out '"name": "陈静"'
expect_out '"name": "刘洋"'
names=$(printf '%s\n' "$OUT" | sed -n 's/^ *"name": "\(.*\)",\{0,1\}$/\1/p')

step "Run a batch transaction whose second statement fails (name may not be NULL)"
run transaction "${db[@]}" '{"statements":[
  {"sql":"INSERT INTO customers (name, city) VALUES (?, ?)","params":["孙丽","南京"]},
  {"sql":"INSERT INTO customers (name, city) VALUES (?, ?)","params":[null,"南京"]}]}'
expect_error 1008

step "Nothing of the failed transaction was kept"
run select "${db[@]}" '{"sql":"SELECT count(*) AS n FROM customers WHERE city = ?","params":["南京"]}'
expect_ok
expect_out '"n":0'

step "Convert the names to pinyin initials"
[ -n "$names" ] || fail "no names to convert"
expected=(CJ LY)
i=0
while IFS= read -r name; do
    run pinyin "$name"
    expect_ok
    [ "$OUT" = "${expected[$i]}" ] || fail "expected ${expected[$i]} for $name"
    i=$((i + 1))
done <<<"$names"

step "A refused call and the last error it left: a token the service never issued"
run select "${db[@]}" --token not-a-token '{"sql":"SELECT name FROM customers","params":[]}'
expect_error 1007

step "Another refusal: a statement of the wrong kind for the endpoint, which changes nothing"
count='{"sql":"SELECT count(*) AS n FROM customers","params":[]}'
run select "${db[@]}" "$count"
expect_ok
before=$OUT
run select "${db[@]}" '{"sql":"DELETE FROM customers","params":[]}'
expect_error 1010
run select "${db[@]}" "$count"
expect_ok
[ "$OUT" = "$before" ] || fail "the refused statement changed the table"

step "Stop the service"
kill "$service_pid"
wait "$service_pid" 2>/dev/null || true
service_pid=
echo "  stopped"

printf '\nDemo finished: every step behaved as expected.\n'
# Ready to paste, to go on by hand with the same programs, from any folder.
bin=$(cd "$build/bin" && pwd)
service=$bin/quillon-devservice quillon=$bin/quillon
cat <<EOF

To go on by hand, paste these lines (the service listens on its default address until
"kill %1"):
  $service & sleep 1
  export QUILLON_URL=http://127.0.0.1:8765/
  export QUILLON_TOKEN=\$($quillon login --serid demo --type desktop)
  $quillon select --serid demo --type desktop --pretty '{"sql":"SELECT id, name, city FROM customers","params":[]}'
EOF
