#!/usr/bin/env bash
# Makes the Windows release bundle: a zip with Quillon.dll, its import library, quillon.h,
# quillon.def, quillon.exe and every DLL they load that Windows itself does not ship
# (Qt, OpenSSL, libcurl, the compiler's runtime). Cross-builds first when needed.
# Usage: scripts/windows-bundle.sh [WINDOWS_BUILD_DIR [OUTPUT_DIR]]   (default build-win, the build dir)
# Prints the path of the zip on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
winbuild=${1:-build-win}
out=${2:-$winbuild}
jobs=${QUILLON_WIN_JOBS:-$(nproc)}

prefix=$(scripts/windows-toolchain.sh | tail -n 1)
if [ ! -f "$winbuild/CMakeCache.txt" ]; then
    cmake -S . -B "$winbuild" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
          -DQUILLON_WIN_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$winbuild" -j "$jobs" --target Quillon quillon >/dev/null

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$winbuild/CMakeCache.txt")
name=Quillon-$version-win64
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/$name
mkdir -p "$stage"

cxx=x86_64-w64-mingw32-g++-posix
dll_dirs=("$winbuild/lib" "$prefix/bin"
          "$(dirname "$($cxx -print-file-name=libstdc++-6.dll)")"
          "$(dirname "$($cxx -print-file-name=libwinpthread-1.dll)")")

cp "$winbuild/lib/Quillon.dll" "$winbuild/lib/libQuillon.dll.a" "$winbuild/bin/quillon.exe" \
   Quillon/quillon.h Quillon/quillon.def "$stage/"

# The DLLs the programs import, and theirs in turn; a name found in none of our folders
# is one of Windows' own.
find_dll() {
    local d f
    for d in "${dll_dirs[@]}"; do
        f=$(find "$d" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null)
        [ -n "$f" ] && { echo "$f"; return 0; }
    done
    return 1
}
queue=("$stage/Quillon.dll" "$stage/quillon.exe")
while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    for dep in $(x86_64-w64-mingw32-objdump -p "$file" | awk '/DLL Name:/ {print $3}'); do
        [ -n "$(find "$stage" -maxdepth 1 -iname "$dep" -print -quit)" ] && continue
        if path=$(find_dll "$dep"); then
            cp "$path" "$stage/"
            queue+=("$stage/$(basename "$path")")
        fi
    done
done
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.dll "$stage"/*.exe

mkdir -p "$out"
zip_path=$(cd "$out" && pwd)/$name.zip
rm -f "$zip_path"
(cd "$work" && zip -q -r -X "$zip_path" "$name")
echo "Windows bundle: $(cd "$stage" && ls | tr '\n' ' ')"
echo "$zip_path"
