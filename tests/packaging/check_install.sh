#!/usr/bin/env bash
# Installs the built tree into a scratch prefix, then builds and runs the consumer program
# against that installed copy only: once as a CMake project (find_package), once with a
# plain compiler line from pkg-config. Also checks what was installed.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR CXX BINDIR LIBDIR INCLUDEDIR
set -euo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd) cxx=$3 bindir=$4 libdir=$5 includedir=$6
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "FAILED: $*" >&2; exit 1; }

# Outside both trees, so that any path into them found below is a fault.
work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

# What a host needs is there; nothing of the tests, benchmarks or fuzzers is.
for f in "$libdir/libQuillon.so.1.0.0" "$libdir/libQuillon.so.1" "$libdir/libQuillon.so" \
         "$includedir/quillon.h" "$libdir/cmake/Quillon/QuillonConfig.cmake" \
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

# The consumer's source is copied, so that nothing is found next to it in the tree.
cp "$here/consumer/consumer.cpp" "$here/consumer/CMakeLists.txt" "$work/"
resolves_to_prefix() {
    local lib
    lib=$(env -u LD_LIBRARY_PATH ldd "$1" | awk '$1 == "libQuillon.so.1" { print $3 }')
    [ -n "$lib" ] && [ "$(realpath "$lib")" = "$(realpath "$prefix/$libdir/libQuillon.so.1")" ] || fail "$1 loads libQuillon.so.1 from '${lib:-nowhere}'"
}

echo "== find_package(Quillon)"
cmake -S "$work" -B "$work/cmake-build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/cmake-configure.log" || { cat "$work/cmake-configure.log"; fail "configure"; }
cmake --build "$work/cmake-build" >"$work/cmake-build.log" 2>&1 || { cat "$work/cmake-build.log"; fail "build"; }
resolves_to_prefix "$work/cmake-build/consumer"
env -u LD_LIBRARY_PATH "$work/cmake-build/consumer"

echo "== pkg-config quillon"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
flags=$(pkg-config --cflags --libs quillon | xargs)
[ "$flags" = "-I$prefix/$includedir -L$prefix/$libdir -lQuillon" ] || fail "pkg-config quillon gives '$flags'"
# shellcheck disable=SC2046 # the flags are words
"$cxx" -std=c++17 -fPIC -Wall -Wextra -Werror "$work/consumer.cpp" -o "$work/consumer-pc" \
    $(pkg-config --cflags --libs quillon Qt5Core cpp-httplib) -pthread \
    -Wl,-rpath,"$(pkg-config --variable=libdir quillon)"
resolves_to_prefix "$work/consumer-pc"
env -u LD_LIBRARY_PATH "$work/consumer-pc"

if [ -e "$prefix/$bindir/quillon" ]; then
    echo "== installed quillon"
    [ -x "$prefix/$bindir/quillon-devservice" ] || fail "quillon-devservice not installed"
    resolves_to_prefix "$prefix/$bindir/quillon"
    out=$(env -u LD_LIBRARY_PATH "$prefix/$bindir/quillon" pinyin 汉字)
    [ "$out" = HZ ] || fail "installed quillon printed '$out'"
    echo "ok: installed quillon runs"
fi
