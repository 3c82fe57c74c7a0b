# shellcheck shell=bash
# Sourced by the packaging checks: building the consumer program against an installed copy.

fail() { echo "FAILED: $*" >&2; exit 1; }

# quillon_names MAJOR: the names of the build for that Qt major, set as variables.
quillon_names() {
    qt_major=$1
    if [ "$qt_major" = 5 ]; then
        lib_name=Quillon pc_name=quillon cmake_package=Quillon other_qt=6 other_package=QuillonQt6
    else
        lib_name=QuillonQt6 pc_name=quillon-qt6 cmake_package=QuillonQt6 other_qt=5 other_package=Quillon
    fi
}

# consumer_configure PREFIX DIR CXX [CMAKE ARGS...]: configures the CMake consumer in DIR,
# finding Quillon in PREFIX only. The sources are copied, so nothing is found next to them.
consumer_configure() {
    local prefix=$1 dir=$2 cxx=$3 here
    shift 3
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    mkdir -p "$dir"
    cp "$here/consumer/consumer.cpp" "$here/consumer/CMakeLists.txt" "$dir/"
    timeout 300 cmake -S "$dir" -B "$dir/build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF "$@"
}

# consumer_cmake PREFIX DIR CXX [CMAKE ARGS...]: configures and builds the CMake consumer in
# DIR (the program: DIR/build/consumer).
consumer_cmake() {
    local prefix=$1 dir=$2 cxx=$3
    shift 3
    consumer_configure "$prefix" "$dir" "$cxx" "$@" >"$dir.configure.log" 2>&1 ||
        { cat "$dir.configure.log"; fail "configuring the consumer against $prefix"; }
    cmake --build "$dir/build" >"$dir.build.log" 2>&1 ||
        { cat "$dir.build.log"; fail "building the consumer against $prefix"; }
}

# consumer_refused PREFIX WORK CXX MESSAGE [CMAKE ARGS...]: configuring the consumer so fails,
# promptly, with MESSAGE among its words.
consumer_refused() {
    local prefix=$1 work=$2 cxx=$3 message=$4 dir log
    shift 4
    dir=$(mktemp -d "$work/refused.XXXXXX")
    log=$dir.log
    if consumer_configure "$prefix" "$dir" "$cxx" "$@" >"$log" 2>&1; then
        cat "$log"; fail "a consumer configured with '$*' against $prefix"
    fi
    # The messages come wrapped over lines.
    tr -s ' \n' '  ' <"$log" | grep -qF -- "$message" || { cat "$log"; fail "configuring with '$*' did not say '$message'"; }
    echo "ok: refused with '$*': ...$message..."
}

# run_consumer PROGRAM: runs it without LD_LIBRARY_PATH; a hang is a failure.
run_consumer() {
    env -u LD_LIBRARY_PATH timeout 120 "$1"
}

# expect_loads PROGRAM LIBRARY: PROGRAM, started without LD_LIBRARY_PATH, loads LIBRARY (named
# by its soname, as libQuillon.so.1) from where LIBRARY is.
expect_loads() {
    local lib soname
    soname=$(basename "$2")
    lib=$(env -u LD_LIBRARY_PATH ldd "$1" | awk -v n="$soname" '$1 == n { print $3 }')
    [ -n "$lib" ] && [ "$(realpath "$lib")" = "$(realpath "$2")" ] || fail "$1 loads $soname from '${lib:-nowhere}'"
}
