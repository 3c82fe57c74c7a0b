#!/usr/bin/env bash
# Installs the built tree into a scratch prefix, then builds and runs the consumer program
# against that installed copy only: once as a CMake project (find_package), once with a
# plain compiler line from pkg-config. Also checks what was installed.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR CXX BINDIR LIBDIR INCLUDEDIR
set -euo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd) cxx=$3 bindir=$4 libdir=$5 includedir=$6
. "$(dirname "$0")/consumer.sh"

# Outside both trees, so that any path into them found below is a fault.
work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

# What a host needs is there; nothing of the tests, benchmarks or fuzzers is.
for f in "$libdir/libQuillon.so.1.0.0" "$libdir/libQuillon.so.1" "$libdir/libQuillon.so" \
         "$includedir/quillon.h" "$includedir/quillonversion.h" "$libdir/cmake/Quillon/QuillonConfig.cmake" \
         "$libdir/cmake/Quillon/QuillonConfigVersion.cmake" "$libdir/cmake/Quillon/QuillonTargets.cmake" \
         "$libdir/pkgconfig/quillon.pc"; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
done
[ "$(readlink "$prefix/$libdir/libQuillon.so")" = libQuillon.so.1 ] || fail "libQuillon.so does not link to the soname"
[ "$(readlink "$prefix/$libdir/libQuillon.so.1")" = libQuillon.so.1.0.0 ] || fail "the soname does not link to the library"
unwanted=$(cd "$prefix" && find . \( -iname '*test*' -o -iname '*bench*' -o -iname '*fuzz*' -o -iname '*vesperd*' \
                                     -o -name '*.a' -o -name 'quillon_*' \) -print)
[ -z "$unwanted" ] || fail "installed but not shipped: $unwanted"
# The installed package must not lead back into the tree it was built from.
if leaks=$(grep -rIl -e "$src" -e "$build" "$prefix"); then
    fail "installed files name the source or build tree: $leaks"
fi

lib=$prefix/$libdir/libQuillon.so.1

echo "== find_package(Quillon)"
consumer_cmake "$prefix" "$work" "$cxx"
expect_loads "$work/cmake-build/consumer" "$lib"
env -u LD_LIBRARY_PATH "$work/cmake-build/consumer"

echo "== pkg-config quillon"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
flags=$(pkg-config --cflags --libs quillon | xargs)
[ "$flags" = "-I$prefix/$includedir -L$prefix/$libdir -lQuillon" ] || fail "pkg-config quillon gives '$flags'"
# shellcheck disable=SC2046 # the flags are words
"$cxx" -std=c++17 -fPIC -Wall -Wextra -Werror "$work/consumer.cpp" -o "$work/consumer-pc" \
    $(pkg-config --cflags --libs quillon Qt5Core cpp-httplib) -pthread \
    -Wl,-rpath,"$(pkg-config --variable=libdir quillon)"
expect_loads "$work/consumer-pc" "$lib"
env -u LD_LIBRARY_PATH "$work/consumer-pc"

if [ -e "$prefix/$bindir/quillon" ]; then
    echo "== installed quillon"
    [ -x "$prefix/$bindir/quillon-devservice" ] || fail "quillon-devservice not installed"
    expect_loads "$prefix/$bindir/quillon" "$lib"
    out=$(env -u LD_LIBRARY_PATH "$prefix/$bindir/quillon" pinyin 汉字)
    [ "$out" = HZ ] || fail "installed quillon printed '$out'"
    echo "ok: installed quillon runs"
fi
