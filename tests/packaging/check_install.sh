#!/usr/bin/env bash
# Installs the built tree into a scratch prefix, then builds and runs the consumer program
# against that installed copy only: once as a CMake project (find_package), once with a
# plain compiler line from pkg-config. Also checks what was installed, and that a host of
# the other Qt major is refused when it configures, whichever package it asks for.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR CXX BINDIR LIBDIR INCLUDEDIR QT_MAJOR
set -euo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd) cxx=$3 bindir=$4 libdir=$5 includedir=$6
. "$(dirname "$0")/consumer.sh"
quillon_names "$7"

# Outside both trees, so that any path into them found below is a fault.
work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

# What a host needs is there; nothing of the tests, benchmarks or fuzzers is.
so=lib$lib_name.so
cm=$libdir/cmake/$cmake_package
for f in "$libdir/$so.1.0.0" "$libdir/$so.1" "$libdir/$so" "$includedir/quillon.h" "$includedir/quillonversion.h" \
         "$cm/${cmake_package}Config.cmake" "$cm/${cmake_package}ConfigVersion.cmake" \
         "$cm/${cmake_package}Targets.cmake" "$libdir/pkgconfig/$pc_name.pc"; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
done
[ "$(readlink "$prefix/$libdir/$so")" = "$so.1" ] || fail "$so does not link to the soname"
[ "$(readlink "$prefix/$libdir/$so.1")" = "$so.1.0.0" ] || fail "the soname does not link to the library"
unwanted=$(cd "$prefix" && find . \( -iname '*test*' -o -iname '*bench*' -o -iname '*fuzz*' -o -iname '*vesperd*' \
                                     -o -name '*.a' -o -name 'quillon_*' -o -name 'libQt*' \) -print)
[ -z "$unwanted" ] || fail "installed but not shipped: $unwanted"
# The installed package must not lead back into the tree it was built from.
if leaks=$(grep -rIl -e "$src" -e "$build" "$prefix"); then
    fail "installed files name the source or build tree: $leaks"
fi

lib=$prefix/$libdir/$so.1

echo "== find_package($cmake_package)"
consumer_cmake "$prefix" "$work/cmake" "$cxx" -DQUILLON_PACKAGE="$cmake_package" -DCONSUMER_QT="$qt_major"
expect_loads "$work/cmake/build/consumer" "$lib"
run_consumer "$work/cmake/build/consumer"

echo "== pkg-config $pc_name"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
flags=$(pkg-config --cflags --libs "$pc_name" | xargs)
[ "$flags" = "-I$prefix/$includedir -L$prefix/$libdir -l$lib_name" ] || fail "pkg-config $pc_name gives '$flags'"
# shellcheck disable=SC2046 # the flags are words
"$cxx" -std=c++17 -fPIC -Wall -Wextra -Werror "$src/tests/packaging/consumer/consumer.cpp" -o "$work/consumer-pc" \
    $(pkg-config --cflags --libs "$pc_name" "Qt${qt_major}Core" cpp-httplib) -pthread \
    -Wl,-rpath,"$(pkg-config --variable=libdir "$pc_name")"
expect_loads "$work/consumer-pc" "$lib"
run_consumer "$work/consumer-pc"

if [ "$qt_major" = 5 ]; then
    echo "== installed quillon"
    [ -x "$prefix/$bindir/quillon-devservice" ] || fail "quillon-devservice not installed"
    expect_loads "$prefix/$bindir/quillon" "$lib"
    out=$(env -u LD_LIBRARY_PATH "$prefix/$bindir/quillon" pinyin 汉字)
    [ "$out" = HZ ] || fail "installed quillon printed '$out'"
    echo "ok: installed quillon runs"
else
    # The tools come from the Qt 5 build: one /usr/bin/quillon beside both libraries.
    [ ! -e "$prefix/$bindir/quillon" ] && [ ! -e "$prefix/$bindir/quillon-devservice" ] ||
        fail "the Qt $qt_major build installed the tools"
fi

echo "== a Qt $other_qt host"
if pkg-config --exists "Qt${other_qt}Core"; then
    # Its own package is not there; this one refuses it whether Qt or Quillon is found first.
    consumer_refused "$prefix" "$work" "$cxx" "provided by \"$other_package\"" \
        -DQUILLON_PACKAGE="$other_package" -DCONSUMER_QT="$other_qt"
    consumer_refused "$prefix" "$work" "$cxx" \
        "$cmake_package is Quillon built with Qt $qt_major, but this project uses Qt $other_qt: find_package($other_package) instead" \
        -DQUILLON_PACKAGE="$cmake_package" -DCONSUMER_QT="$other_qt" -DCONSUMER_QT_FIRST=ON
    consumer_refused "$prefix" "$work" "$cxx" \
        "The INTERFACE_QT_MAJOR_VERSION property of \"Qt${other_qt}::Core\" does not agree with the value of QT_MAJOR_VERSION" \
        -DQUILLON_PACKAGE="$cmake_package" -DCONSUMER_QT="$other_qt"
else
    echo "skipped: no Qt $other_qt development files"
fi
