#!/usr/bin/env bash
# Runs the shell snippets of the README and the guides as a reader would, one after the other
# in one shell, with HOME a scratch folder and the built tree installed into $HOME/quillon as
# the README installs it: the shortest host program with CMake, with pkg-config and by hand,
# and the host that trusts a private CA, which then binds to the reference service over HTTPS
# with that CA and is refused without it. A snippet is the code block after a line
# "<!-- snippet: NAME -->".
# Usage: check_doc_snippets.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-snippets.XXXXXX")
service_pid=
cleanup() {
    [ -z "$service_pid" ] || { kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null; } || true
    rm -rf "$work"
}
trap cleanup EXIT

snippet() {
    python3 - "$src/$1" "$2" <<'EOF'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
m = re.search(r"^<!-- snippet: %s -->\n```\w*\n(.*?)^```" % re.escape(sys.argv[2]), text, re.M | re.S)
if not m:
    sys.exit("%s: no snippet %s" % (sys.argv[1], sys.argv[2]))
print(m.group(1), end="")
EOF
}

# Each snippet runs where the one before it left the shell, as pasted one after the other.
script=$work/snippets.sh
{
    echo 'set -euo pipefail'
    snippet README.md host-program
    snippet README.md host-cmake
    echo '[ "$(build/myhost)" = "HZ Quillon" ] || { echo "myhost printed: $(build/myhost)"; exit 1; }'
    snippet docs/guides/building.md host-pkgconfig
    snippet docs/guides/building.md host-by-hand
    echo '[ "$(./myhost)" = "HZ Quillon" ] || { echo "./myhost printed: $(./myhost)"; exit 1; }'
    snippet docs/guides/https.md trusting-host
    snippet docs/guides/https.md trusting-pkgconfig
    echo '[ -x build/trusting ] && [ -x trusting ]'
} >"$script"

export HOME=$work/home
mkdir -p "$HOME"
# The README's install line, from this build tree.
cmake --install "$build" --prefix "$HOME/quillon" >"$work/install.log"
echo "== the snippets"
(cd "$HOME" && bash "$script") >"$work/snippets.log" 2>&1 || { cat "$work/snippets.log"; fail "a snippet failed"; }
echo "ok: the shortest host program (CMake, pkg-config, by hand) and the CA-trusting host build and run"

service=$build/bin/quillon-devservice
if [ ! -x "$service" ]; then
    echo "no reference service built: the CA-trusting host is not run against it"
    exit 0
fi
echo "== the CA-trusting host against the reference service over HTTPS"
"$src/tests/support/make-test-certs.sh" "$work/tls" >/dev/null
coproc SERVICE { exec "$service" --listen 127.0.0.1:0 --tls-cert "$work/tls/good.pem" \
    --tls-key "$work/tls/good.key" 2>"$work/service.log"; }
service_pid=$SERVICE_PID
line=
read -r -t 30 line <&"${SERVICE[0]}" || true
url=${line#listening on }
[ "$url" != "$line" ] || url=
[ -n "$url" ] || { cat "$work/service.log"; fail "the service did not start"; }
host=$HOME/trusting/build/trusting
out=$(env -u LD_LIBRARY_PATH "$host" "$url" "$work/tls/ca.pem") || fail "with the CA: $out"
[ "$out" = "DBInit: 0" ] || fail "with the CA it printed '$out'"
if out=$(env -u LD_LIBRARY_PATH "$host" "$url" "$work/tls/missing.pem"); then
    fail "without the CA it bound: $out"
fi
[ "$out" = "DBInit: 1" ] || fail "without the CA it printed '$out'"
echo "ok: it binds with the CA and is refused without it"
