# shellcheck shell=bash
# Sourced by the packaging checks: building the consumer program against an installed copy.

fail() { echo "FAILED: $*" >&2; exit 1; }

# consumer_cmake PREFIX WORK CXX: configures and builds the CMake consumer in WORK/cmake-build,
# finding Quillon in PREFIX only. The sources are copied, so nothing is found next to them.
consumer_cmake() {
    local prefix=$1 work=$2 cxx=$3 here
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    cp "$here/consumer/consumer.cpp" "$here/consumer/CMakeLists.txt" "$work/"
    cmake -S "$work" -B "$work/cmake-build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
          -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/cmake-configure.log" 2>&1 ||
        { cat "$work/cmake-configure.log"; fail "configuring the consumer against $prefix"; }
    cmake --build "$work/cmake-build" >"$work/cmake-build.log" 2>&1 ||
        { cat "$work/cmake-build.log"; fail "building the consumer against $prefix"; }
}

# expect_loads PROGRAM LIBRARY: PROGRAM, started without LD_LIBRARY_PATH, loads libQuillon.so.1 from LIBRARY.
expect_loads() {
    local lib
    lib=$(env -u LD_LIBRARY_PATH ldd "$1" | awk '$1 == "libQuillon.so.1" { print $3 }')
    [ -n "$lib" ] && [ "$(realpath "$lib")" = "$(realpath "$2")" ] || fail "$1 loads libQuillon.so.1 from '${lib:-nowhere}'"
}
