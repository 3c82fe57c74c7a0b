#!/usr/bin/env bash
# Makes the Windows release bundle: a zip with Quillon.dll, its import library, quillon.h,
# quillon.def, quillon.exe, quillon-devservice.exe and every DLL they load that Windows
# itself does not ship (Qt, OpenSSL, libcurl, the compiler's runtime), with README.txt and
# the licence texts of every component in licenses/. Cross-builds first when needed.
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
cmake --build "$winbuild" -j "$jobs" --target Quillon quillon quillon-devservice >/dev/null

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
   "$winbuild/bin/quillon-devservice.exe" Quillon/include/quillon.h "$winbuild/include/quillonversion.h" \
   Quillon/quillon.def "$stage/"

# The DLLs the programs import, and theirs in turn; a name found in none of our folders
# is one of Windows' own. Where each came from is kept for its licence.
declare -A origin=()
find_dll() {
    local d f
    for d in "${dll_dirs[@]}"; do
        f=$(find "$d" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null)
        [ -n "$f" ] && { echo "$f"; return 0; }
    done
    return 1
}
queue=("$stage/Quillon.dll" "$stage/quillon.exe" "$stage/quillon-devservice.exe")
while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    for dep in $(x86_64-w64-mingw32-objdump -p "$file" | awk '/DLL Name:/ {print $3}'); do
        [ -n "$(find "$stage" -maxdepth 1 -iname "$dep" -print -quit)" ] && continue
        if path=$(find_dll "$dep"); then
            cp "$path" "$stage/"
            origin[$(basename "$path")]=$path
            queue+=("$stage/$(basename "$path")")
        fi
    done
done
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.dll "$stage"/*.exe

# What each file is, and the components (licence folders) it holds. A file missing here
# stops the bundle: nothing ships unexplained or without its licence.
declare -A about=(
    [Quillon.dll]="the library: the 20 exports of quillon.h"
    [libQuillon.dll.a]="the import library of Quillon.dll, for MinGW linkers"
    [quillon.def]="the export table of Quillon.dll, for other linkers (lib /def:quillon.def)"
    [quillon.h]="the C header of the library"
    [quillonversion.h]="the version macros quillon.h includes"
    [quillon.exe]="the command-line client: drives the library as a host does"
    [quillon-devservice.exe]="a local reference service backed by SQLite, to try it all on one machine"
    [Qt5Core.dll]="Qt 5.15 Core"
    [Qt5Network.dll]="Qt 5.15 Network"
    [libssl-3-x64.dll]="OpenSSL 3: TLS for Qt and for the reference service"
    [libcrypto-3-x64.dll]="OpenSSL 3: its cryptography"
    [libcurl.dll]="libcurl: the FTP calls through libcurl"
    [libstdc++-6.dll]="the MinGW-w64 C++ runtime"
    [libgcc_s_seh-1.dll]="the MinGW-w64 GCC runtime"
    [libwinpthread-1.dll]="the MinGW-w64 threads runtime"
)
declare -A holds=(
    [Quillon.dll]="Quillon simdjson" [libQuillon.dll.a]=Quillon [quillon.def]=Quillon [quillon.h]=Quillon
    [quillonversion.h]=Quillon [quillon.exe]=Quillon
    [quillon-devservice.exe]="Quillon sqlite nlohmann-json cpp-httplib zlib"
    [Qt5Core.dll]=qtbase [Qt5Network.dll]=qtbase [libssl-3-x64.dll]=openssl [libcrypto-3-x64.dll]=openssl
    [libcurl.dll]="curl zlib" [libstdc++-6.dll]=gcc-runtime [libgcc_s_seh-1.dll]=gcc-runtime
    [libwinpthread-1.dll]=winpthreads
)
# component: its name, its licence in short, where its texts come from.
declare -A title=(
    [Quillon]="Quillon $version" [simdjson]=simdjson [qtbase]="Qt (qtbase)" [openssl]=OpenSSL [curl]=libcurl
    [zlib]=zlib [gcc-runtime]="GCC runtime (libstdc++, libgcc)" [winpthreads]="MinGW-w64 winpthreads"
    [sqlite]=SQLite [nlohmann-json]="JSON for Modern C++ (nlohmann-json)" [cpp-httplib]=cpp-httplib
)
declare -A licence=(
    [Quillon]="MIT; its pinyin table derives from go-pinyin (MIT)" [simdjson]="Apache-2.0"
    [qtbase]="LGPL-3.0 (or GPL-2.0/GPL-3.0); bundled third-party code under zlib, BSD, MIT, Unicode and other terms, as debian-copyright lists"
    [openssl]="Apache-2.0" [curl]="curl licence (MIT-style)" [zlib]="zlib licence"
    [gcc-runtime]="GPL-3.0 with the GCC Runtime Library Exception 3.1"
    [winpthreads]="MIT (Expat) and BSD-3-Clause" [sqlite]="public domain" [nlohmann-json]="MIT"
    [cpp-httplib]="MIT"
)

licenses=$stage/licenses
mkdir -p "$licenses"
declare -A files_of=()
for f in $(cd "$stage" && ls); do
    [ "$f" = licenses ] && continue
    [ -n "${about[$f]:-}" ] && [ -n "${holds[$f]:-}" ] ||
        { echo "windows-bundle: $f is not described; add it to the tables of $0" >&2; exit 1; }
    for c in ${holds[$f]}; do files_of[$c]="${files_of[$c]:+${files_of[$c]}, }$f"; done
done

# licence_from_package FOLDER DLL: the Debian package that installed the DLL: its copyright file.
licence_from_package() {
    local dir=$licenses/$1 pkg
    pkg=$(dpkg -S "$(realpath "${origin[$2]}")" | head -n 1 | cut -d: -f1)
    mkdir -p "$dir"
    cp "/usr/share/doc/$pkg/copyright" "$dir/debian-copyright"
    echo "$pkg $(dpkg-query -W -f='${Version}' "$pkg"), a Debian binary package" > "$dir/SOURCE"
}
for c in "${!files_of[@]}"; do
    case $c in
    Quillon)
        mkdir -p "$licenses/Quillon"
        cp LICENSE "$licenses/Quillon/LICENSE"
        # The table's own notice, as the generator writes it.
        sed -n '/^\/\/ Letters derived/,/^$/p' Quillon/word2pyjc_table.inc | sed 's|^// \{0,1\}||' \
            > "$licenses/Quillon/pinyin-data.txt"
        echo "Quillon $version, this bundle's own" > "$licenses/Quillon/SOURCE"
        ;;
    gcc-runtime)
        licence_from_package "$c" libstdc++-6.dll
        cp /usr/share/common-licenses/GPL-3 "$licenses/$c/GPL-3"
        ;;
    winpthreads) licence_from_package "$c" libwinpthread-1.dll ;;
    *)
        [ -d "$prefix/share/licenses/$c" ] ||
            { echo "windows-bundle: no licence texts of $c in $prefix/share/licenses" >&2; exit 1; }
        cp -r "$prefix/share/licenses/$c" "$licenses/$c"
        ;;
    esac
done

crlf() { sed 's/$/\r/'; }
{
    echo "Quillon $version for Windows x86-64 carries the components below. Each has a folder here"
    echo "with its licence texts as its Debian package gives them: debian-copyright (Debian's"
    echo "machine-readable copyright file, naming every author and licence), the upstream licence"
    echo "files, and SOURCE, the Debian package it was built from. The sources: apt-get source"
    echo "NAME=VERSION on Debian 12; the build recipe is scripts/windows-toolchain.sh of Quillon's"
    echo "source tree."
    for c in $(printf '%s\n' "${!files_of[@]}" | sort -f); do
        echo
        echo "${title[$c]}"
        echo "  licence: ${licence[$c]}"
        echo "  in:      ${files_of[$c]}"
        echo "  folder:  licenses\\$c"
        echo "  source:  $(cat "$licenses/$c/SOURCE")"
    done
} | crlf > "$licenses/NOTICE.txt"

qt_version=$(sed -n 's/^#define QT_VERSION_STR "\(.*\)"/\1/p' "$prefix/include/QtCore/qconfig.h")
{
    cat <<EOF
Quillon $version for Windows x86-64
$(printf 'Quillon %s for Windows x86-64' "$version" | tr -c '\n' '=')

Quillon is a library through which a desktop Qt application reaches a database behind an
HTTP/JSON web service, with the plain C calls of quillon.h: bind to the service, log in,
run select, update, delete, insert, procedure and batch requests; HTTP file size and
content; FTP upload and delete; pinyin initials.

Which hosts it serves
---------------------
Quillon.dll is built with MinGW-w64 (GCC, x86-64, posix threads) against Qt ${qt_version:-5.15}
Core and Network. It serves 64-bit Qt 5.15 programs built with MinGW-w64, which load
the Qt5Core.dll and Qt5Network.dll of this folder (or their own Qt 5.15 MinGW build of the
same compiler). Programs built with MSVC, 32-bit programs and Qt 6 programs cannot load it.

The files
---------
EOF
    for f in $(cd "$stage" && ls | grep -vxE 'licenses|README.txt'); do
        printf '  %-24s %s\n' "$f" "${about[$f]}"
    done
    cat <<EOF
  README.txt               this file
  licenses\\                the licence texts of every component; licenses\\NOTICE.txt names them

Trying it on one machine
------------------------
In a Command Prompt in this folder, start the reference service on a loopback port:

    quillon-devservice --listen 127.0.0.1:8765

It prints "listening on http://127.0.0.1:8765/" and then one line per request; Ctrl-C stops
it. In a second Command Prompt in this folder:

    set QUILLON_URL=http://127.0.0.1:8765/
    quillon serverlist --pretty
    for /f %t in ('quillon login --serid demo --type desktop') do set QUILLON_TOKEN=%t
    echo {"sql":"SELECT id, name, city FROM customers","params":[]} | quillon select --serid demo --type desktop --pretty -
    quillon pinyin 汉字拼音

(In a batch file write %%t for %t.) 'quillon --help' lists the commands, 'quillon COMMAND
--help' their options; -v (--verbose) also shows the network and TLS reasons of a failure.
quillon-devservice --help shows its options: --db FILE keeps the database in a file,
--tls-cert and --tls-key serve HTTPS.

Using it from a program
-----------------------
Compile with this folder on the include path and link the import library:

    g++ -std=c++17 host.cpp -I. -L. -lQuillon ...the Qt flags of your build...

and ship Quillon.dll and the DLLs above next to the program. The program must create its
QCoreApplication (or QApplication) before the first call. A log library Vesperd.dll placed
beside the program receives Quillon's log; without it logging is off.

Version: $version (quillon --version, QUILLON_VERSION_STRING in quillonversion.h, and the
version resource of each DLL and program: Properties, Details).
EOF
} | crlf > "$stage/README.txt"

mkdir -p "$out"
zip_path=$(cd "$out" && pwd)/$name.zip
rm -f "$zip_path"
(cd "$work" && zip -q -r -X "$zip_path" "$name")
echo "Windows bundle: $(cd "$stage" && ls | tr '\n' ' ')"
echo "$zip_path"
