#!/usr/bin/env bash
# The release bundle on its own: unpacked into an empty folder and run under a new, empty
# wine prefix with nothing on WINEPATH, quillon.exe converts to pinyin initials, logs in
# to the Linux reference service on loopback, and the token it printed (no CR at its
# end) works for the next call; the bundle's own quillon-devservice.exe starts and
# answers. The bundle carries README.txt, which names each of its files, and the licence
# texts of every component; one version is in its name, its header, its programs and
# their version resources.
# Usage: tests/wine/bundle-test.sh BUNDLE.zip DEVSERVICE
set -euo pipefail
zip=$(realpath "$1")
devservice=$(realpath "$2")
. "$(dirname "$0")/wine-session.sh"

work=$(mktemp -d)
service_pid=
win_service_pid=
cleanup() {
    local pid
    for pid in $service_pid $win_service_pid; do
        if kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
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

# The bundle's own reference service, under wine, spoken to by the bundle's client.
(cd "$bundle" && exec "$runner" "" ./quillon-devservice.exe --listen 127.0.0.1:0 </dev/null \
     >"$work/win-service.out" 2>"$work/win-service.err") &
win_service_pid=$!
win_url=
for _ in $(seq 300); do
    win_url=$(sed -n 's/^listening on //p' "$work/win-service.out" | tr -d '\r')
    [ -n "$win_url" ] && break
    sleep 0.1
done
check "quillon-devservice.exe announces a loopback address" "http://127.0.0.1:" "${win_url:0:17}"
if [ -n "$win_url" ]; then
    check "quillon-devservice.exe lists its service" "1" \
        "$(quillon serverlist --url "$win_url" | grep -c '"serid":"demo"')"
    win_token=$(quillon login --url "$win_url" --serid demo --type desktop)
    check "quillon-devservice.exe runs SQL on its SQLite database" "1" \
        "$(quillon select --url "$win_url" --serid demo --type desktop --token "$win_token" \
               '{"sql":"SELECT count(*) AS n FROM customers","params":[]}' | grep -c '"data":\[{"n":5}\]')"
else
    cat "$work/win-service.err" >&2
fi

# README.txt names every file of the bundle; NOTICE.txt names the component of each, and
# every component's folder holds its texts.
readme=$(tr -d '\r' <"$bundle/README.txt")
notice=$(tr -d '\r' <"$bundle/licenses/NOTICE.txt" 2>/dev/null || true)
version=$(basename "$bundle" | sed 's/^Quillon-\(.*\)-win64$/\1/')
check "README.txt names the version" "1" "$(grep -c "^Quillon $version for Windows x86-64$" <<<"$readme")"
check "README.txt says which hosts the DLL serves" "1" \
    "$(grep -c 'It serves 64-bit Qt 5.15 programs built with MinGW-w64' <<<"$readme")"
check "README.txt shows how to run the client against the service" "2" \
    "$(grep -cE '^    (quillon-devservice --listen 127.0.0.1:8765|set QUILLON_URL=http://127.0.0.1:8765/)$' <<<"$readme")"
unexplained=
for f in $(cd "$bundle" && ls | grep -vx licenses); do
    re=$(sed 's/[.+]/\\&/g' <<<"$f")
    grep -qE "^  $re +[^ ]" <<<"$readme" || unexplained+=" $f"
    case $f in
    *.dll | *.exe) grep -qE "^  in: .* $re(,|$)" <<<"$notice" || unexplained+=" $f(licence)" ;;
    esac
done
check "README.txt and NOTICE.txt account for every file" "" "$unexplained"
# folder | file in it | a line that file must hold
missing=
while IFS='|' read -r folder file line; do
    grep -qF -- "$line" "$bundle/licenses/$folder/$file" 2>/dev/null || missing+=" $folder/$file"
    grep -qxF "  folder:  licenses\\$folder" <<<"$notice" || missing+=" NOTICE:$folder"
done <<'TABLE'
Quillon|LICENSE|Permission is hereby granted, free of charge, to any person obtaining a copy
Quillon|pinyin-data.txt|pinyin_dict.go of go-pinyin, Copyright (c) 2016 mozillazg, under the
qtbase|LICENSE.LGPL3|GNU LESSER GENERAL PUBLIC LICENSE
qtbase|LICENSE.GPL3|GNU GENERAL PUBLIC LICENSE
qtbase|debian-copyright|Files: src/3rdparty/pcre2/src/*
qtbase|src/3rdparty/zlib/LICENSE|Jean-loup Gailly
openssl|LICENSE.txt|Apache License
curl|COPYING|COPYRIGHT AND PERMISSION NOTICE
zlib|LICENSE|Jean-loup Gailly
simdjson|LICENSE|Apache License
gcc-runtime|debian-copyright|GCC RUNTIME LIBRARY EXCEPTION
gcc-runtime|GPL-3|GNU GENERAL PUBLIC LICENSE
winpthreads|debian-copyright|Files: mingw-w64-libraries/winpthreads/*
sqlite|LICENSE.md|The author disclaims copyright to this source code.
nlohmann-json|LICENSE.MIT|Permission is hereby granted, free of charge, to any person obtaining a copy
cpp-httplib|LICENSE|Permission is hereby granted, free of charge, to any person obtaining a copy
TABLE
check "each component's licence texts are there and named in NOTICE.txt" "" "$missing"

# One version: the bundle's name, quillonversion.h, the version resources, --version.
version_check=$("$(dirname "$0")/../check_version.sh" "$version" x86_64-w64-mingw32-gcc-posix "$bundle" \
                    "$bundle/Quillon.dll" "$bundle/quillon.exe" "$bundle/quillon-devservice.exe" 2>&1 | tail -n 1)
check "one version in the header and the version resources" "version $version in quillon.h and in Quillon.dll quillon.exe quillon-devservice.exe" "$version_check"
check "quillon.exe --version" "quillon $version" "$(quillon --version)"
check "quillon-devservice.exe --version" "quillon-devservice $version" \
    "$(cd "$bundle" && "$runner" "" ./quillon-devservice.exe --version </dev/null | tr -d '\r')"

echo "bundle test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
