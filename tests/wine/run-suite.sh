#!/usr/bin/env bash
# Cross-builds the library, its tools and the suite for Windows and runs the suite under
# wine. What the Windows programs cannot start themselves (the FTP server, the reference
# service) runs on the Linux side through tests/wine/hostside.py, on loopback only.
# Usage: tests/wine/run-suite.sh [--build-only] [WINDOWS_BUILD_DIR [LINUX_BUILD_DIR [CTEST_ARGS...]]]
#        (default build-win and build; CTEST_ARGS such as -R NAME pick tests; --build-only
#        stops after the cross-build, which a later run then finds up to date)
#   QUILLON_WIN_JOBS  parallel jobs for the build (default: the number of cores); the suite runs one more
#   QUILLON_WIN_CACHE where the Windows toolchain lives (scripts/windows-toolchain.sh)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build_only=
[ "${1:-}" != --build-only ] || { build_only=1; shift; }
winbuild=${1:-build-win}
linuxbuild=${2:-build}
shift $(($# < 2 ? $# : 2))
jobs=${QUILLON_WIN_JOBS:-$(nproc)}

prefix=$(scripts/windows-toolchain.sh | tail -n 1)
export QUILLON_WIN_PREFIX=$prefix
export WINEPREFIX=${WINEPREFIX:-$(dirname "$prefix")/wine}

# The reference service, a Linux program, from the Linux build (brought up to date).
devservice=$root/$linuxbuild/bin/quillon-devservice
if [ -z "$build_only" ]; then
    if [ ! -f "$linuxbuild/CMakeCache.txt" ]; then
        . scripts/deps.sh
        quillon_install_missing
        cmake -S . -B "$linuxbuild" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$linuxbuild" -j "$jobs" --target quillon-devservice >/dev/null
fi

. tests/wine/wine-session.sh
cleanup() {
    wine_session_stop
    [ -n "${helper_dir:-}" ] && rm -rf "$helper_dir"
    return 0
}
trap cleanup EXIT
wine_session_start

cmake -S . -B "$winbuild" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DQUILLON_WIN_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$winbuild" -j "$jobs"
[ -z "$build_only" ] || exit 0

# The helper lives as long as this script holds its input open.
helper_dir=$(mktemp -d)
exec 3> >(exec /usr/bin/python3 "$root/tests/wine/hostside.py" "$helper_dir/port" "$devservice")
for _ in $(seq 100); do
    [ -s "$helper_dir/port" ] && break
    sleep 0.1
done
[ -s "$helper_dir/port" ] || { echo "the Linux-side helper did not start" >&2; exit 1; }
export QUILLON_TEST_HOST_HELPER=$(cat "$helper_dir/port")
# The TLS tests' certificates, made here: the Windows programs cannot run openssl.
sh tests/support/make-test-certs.sh "$helper_dir/certs"
export QUILLON_TEST_CERTS=$helper_dir/certs
# Every exchange costs more under wine: the soak keeps its checks with fewer calls.
export QUILLON_SOAK_CALLS=${QUILLON_SOAK_CALLS:-2000}

# A test under wine waits on the wine server and its loopback peers more than it computes: one
# test more than the jobs keeps the processor busy (two cores: 264 s instead of 331).
ctest --test-dir "$winbuild" --output-on-failure -j "$((jobs + 1))" --timeout 300 "$@"
