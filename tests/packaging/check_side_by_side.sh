#!/usr/bin/env bash
# The Qt 5 and the Qt 6 build installed into one prefix, as on a system with both: no file
# is installed by both but the header and the pages, which are the same; a Qt 5 host and a
# Qt 6 host each build against that prefix, load their own library and run.
# Usage: check_side_by_side.sh QT5_BUILD_DIR QT6_BUILD_DIR CXX
set -euo pipefail
build5=$(cd "$1" && pwd) build6=$(cd "$2" && pwd) cxx=$3
. "$(dirname "$0")/consumer.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-both.XXXXXX")
trap 'rm -rf "$work"' EXIT

for major in 5 6; do
    build=build$major
    cmake --install "${!build}" --prefix "$work/alone$major" >/dev/null
    (cd "$work/alone$major" && find . ! -type d | sort) >"$work/files$major"
done
both=$(comm -12 "$work/files5" "$work/files6")
unexpected=$(grep -vxE '\./include/quillon(version)?\.h|\./share/man/man3/[A-Za-z0-9]+\.3|\./share/doc/libquillon-common-dev/copyright' \
                <<<"$both") || true
[ -z "$unexpected" ] || fail "installed by both builds: $unexpected"
for f in $both; do
    cmp -s "$work/alone5/$f" "$work/alone6/$f" || fail "the builds install different copies of $f"
done
echo "ok: $(wc -l <<<"$both") files installed by both builds, the same in each"

prefix=$work/prefix
cmake --install "$build5" --prefix "$prefix" >/dev/null
cmake --install "$build6" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && dirname "$(find . -name 'libQuillon.so.1' | head -n 1)")
for major in 5 6; do
    quillon_names $major
    echo "== a Qt $major host"
    consumer_cmake "$prefix" "$work/host$major" "$cxx" -DQUILLON_PACKAGE="$cmake_package" -DCONSUMER_QT="$major"
    expect_loads "$work/host$major/build/consumer" "$prefix/$libdir/lib$lib_name.so.1"
    run_consumer "$work/host$major/build/consumer"
    flags=$(PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config --libs "$pc_name" | xargs)
    [ "$flags" = "-L$prefix/${libdir#./} -l$lib_name" ] || fail "pkg-config $pc_name gives '$flags'"
done
