#!/bin/sh
# Installs the common component (the header and the pages) into a scratch prefix and reads the pages with man.
set -eu
build=$1
docs=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" --component Common >/dev/null
mandir=$prefix/share/man
export LANG=C.UTF-8 MANPAGER=cat MANWIDTH=100
status=0
for page in "$docs"/*.md; do
    name=$(basename "$page" .md)
    file=$mandir/man3/$name.3
    [ -f "$file" ] || { echo "not installed: $file"; status=1; continue; }
    warnings=$(man --warnings -l "$file" 2>&1 >/dev/null) || true
    [ -z "$warnings" ] || { echo "$name(3): $warnings"; status=1; }
done
out=$(man -M "$mandir" 3 DBLogin)
for want in "DBLOGIN(3)" "SYNOPSIS" "int DBLogin(const char* pLocalIP" "登录失败，内存地址小于16!" "SEE ALSO"; do
    printf '%s' "$out" | grep -qF -- "$want" || { echo "man DBLogin lacks: $want"; status=1; }
done
[ $status -eq 0 ] && echo "$(ls "$mandir/man3" | wc -l) pages installed and readable"
exit $status
