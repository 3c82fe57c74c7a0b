#!/usr/bin/env bash
# Builds the Windows x86-64 dependencies (Qt Core+Network with OpenSSL, libcurl with
# Schannel, simdjson, zlib, googletest, cpp-httplib, and for the reference service SQLite
# and nlohmann-json) with mingw-w64 into a cache folder outside the source tree, from
# Debian's packages and source packages only, with the licence texts of each.
#   QUILLON_WIN_CACHE  cache folder (default /var/cache/quillon-win as root, else ~/.cache/quillon-win)
#   QUILLON_WIN_JOBS   parallel build jobs (default: the number of cores)
# A version stamp makes a second run with the same recipe do nothing.
# Usage: scripts/windows-toolchain.sh [--packages]
# Prints the prefix (the cache's "mingw64" folder) on standard output, and everything
# else on standard error, so that a caller can take the prefix with $(...).
set -euo pipefail
exec 3>&1 1>&2

# Each step's recipe version: raising one rebuilds that step (and the stamp) only.
steps=(zlib:1 openssl:3 curl:1 simdjson:1 googletest:1 httplib:2 qt:3 sqlite:1 json:1 licenses:1)
target=x86_64-w64-mingw32
if [ "$(id -u)" -eq 0 ]; then default_cache=/var/cache/quillon-win; else default_cache=$HOME/.cache/quillon-win; fi
cache=${QUILLON_WIN_CACHE:-$default_cache}
jobs=${QUILLON_WIN_JOBS:-$(nproc)}
prefix=$cache/mingw64
stamp=$prefix/.quillon-toolchain
here=$(cd "$(dirname "$0")" && pwd)

. "$here/deps.sh"
windows_packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
    wine wine64 dpkg-dev perl python3 make cmake xz-utils zip unzip tcl qtbase5-dev-tools
)
quillon_install_missing "${windows_packages[@]}"

# What a finished build is: changing a version or an option below means a new recipe.
want="quillon-win: qtbase 5.15.8, curl 7.88.1 (Schannel), openssl 3.0; ${steps[*]}"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    echo "Windows toolchain up to date in $prefix"
    echo "$prefix" >&3
    exit 0
fi

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# Source entries made from the machine's own Debian entries: same URIs, suites and components.
ensure_deb_src() {
    if apt-cache showsrc --only-source zlib 2>/dev/null | grep -q '^Version:'; then return 0; fi
    local codename out=/etc/apt/sources.list.d/quillon-deb-src.sources
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    local tmp
    tmp=$(mktemp)
    # deb822 files: copy each stanza whose types include deb and whose suites name the release.
    shopt -s nullglob
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ "$f" = "$out" ] && continue
        awk -v rel="$codename" '
            function flush() {
                if (types ~ /(^|[ \t])deb([ \t]|$)/ && suites ~ rel && enabled !~ /^[ \t]*no/) {
                    print "Types: deb-src"; print uris; print suitesline; print comps
                    if (signed != "") print signed
                    print ""
                }
                types = uris = suites = suitesline = comps = signed = enabled = ""
            }
            /^[ \t]*$/ { flush(); next }
            /^#/ { next }
            /^Types:/ { types = substr($0, 7) }
            /^URIs:/ { uris = $0 }
            /^Suites:/ { suites = substr($0, 8); suitesline = $0 }
            /^Components:/ { comps = $0 }
            /^Signed-By:/ { signed = $0 }
            /^Enabled:/ { enabled = substr($0, 9) }
            END { flush() }' "$f" >> "$tmp"
    done
    # One-line files: "deb [opts] URI suite comps..." becomes "deb-src ...".
    local lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list)
    for f in "${lists[@]}"; do
        [ -f "$f" ] || continue
        awk -v rel="$codename" '$1 == "deb" && $0 ~ rel { sub(/^deb/, "deb-src"); print }' "$f" >> "$tmp.list"
    done
    shopt -u nullglob
    [ -s "$tmp" ] && as_root install -m 644 "$tmp" "$out"
    [ -s "$tmp.list" ] && as_root install -m 644 "$tmp.list" "${out%.sources}.list"
    rm -f "$tmp" "$tmp.list"
    as_root apt-get -o DPkg::Lock::Timeout=900 update -qq
}


ensure_deb_src
# With --packages, only what this build installs on the machine: a caller that runs the build
# beside other installing steps does these first.
[ "${1:-}" != --packages ] || exit 0

dl=$cache/dl
work=$cache/work
logs=$cache/logs
mkdir -p "$dl" "$work" "$logs" "$prefix"

# The compilers under the plain names that Qt's and OpenSSL's build systems call.
tools=$cache/bin
mkdir -p "$tools"
for t in gcc g++ c++ cpp; do ln -sf "/usr/bin/$target-$t-posix" "$tools/$target-$t"; done
[ -x "$tools/$target-c++" ] || ln -sf "/usr/bin/$target-g++-posix" "$tools/$target-c++"
export PATH=$tools:$PATH

# Fetches a source package, newest version first: a mirror may lack the newest files.
fetch() {
    local pkg=$1 match=${2:-} v
    for v in $(apt-cache showsrc --only-source "$pkg" | awk '/^Version:/ {print $2}' | sort -r -V -u); do
        case "$v" in *"$match"*) ;; *) continue ;; esac
        local dsc="$dl/${pkg}_${v#*:}.dsc"
        if [ -f "$dsc" ] || (cd "$dl" && apt-get source --download-only -qq "$pkg=$v" >/dev/null 2>&1); then
            echo "$dsc"
            return 0
        fi
    done
    echo "cannot fetch the source package $pkg${match:+ ($match)}" >&2
    return 1
}

# Unpacks a source package into the work folder; "upstream" applies only the patches
# listed before Debian's own ones in the series.
unpack() {
    local dsc=$1 patches=${2:-all} dir
    dir=$work/$(basename "$dsc" .dsc)
    rm -rf "$dir"
    if [ "$patches" = all ]; then
        dpkg-source -x "$dsc" "$dir" >/dev/null 2>&1
    else
        dpkg-source -x --skip-patches "$dsc" "$dir" >/dev/null 2>&1
        local p
        while read -r p; do
            (cd "$dir" && patch -p1 -s < "debian/patches/$p")
        done < <(sed -n '/^# Debian specific/q; /^[^#]/p' "$dir/debian/patches/series")
    fi
    echo "$dir"
}

# Runs one step once: a finished step leaves a mark, so a broken run resumes after it.
step() {
    local name=$1 version="" s; shift
    for s in "${steps[@]}"; do [ "${s%%:*}" = "$name" ] && version=${s#*:}; done
    [ "$(cat "$prefix/.done-$name" 2>/dev/null)" = "$version" ] && return 0
    echo "windows toolchain: $name"
    local start=$SECONDS
    # In the background so that errexit holds inside the step.
    "$@" > "$logs/$name.log" 2>&1 &
    if ! wait $!; then
        tail -n 40 "$logs/$name.log"
        echo "windows toolchain: $name failed (log: $logs/$name.log)" >&2
        exit 1
    fi
    echo "windows toolchain: $name took $((SECONDS - start)) s"
    echo "$version" > "$prefix/.done-$name"
}

toolchain_file=$here/../cmake/mingw-w64-x86_64.cmake
cmake_win() {
    cmake -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" -DQUILLON_WIN_PREFIX="$prefix" \
          -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release "$@"
}

build_zlib() {
    local src
    src=$(unpack "$(fetch zlib)")
    # Static, so libcurl carries it and no zlib DLL has to ship.
    (cd "$src" && CHOST=$target ./configure --static --prefix="$prefix" && make -j "$jobs" && make install)
}

build_openssl() {
    local src
    src=$(unpack "$(fetch openssl)")
    cd "$src"
    ./Configure mingw64 shared no-tests --prefix="$prefix" --libdir=lib --cross-compile-prefix=$target-
    # The DLLs and their import libraries only: Qt links them, nothing runs the openssl
    # program, and the static libraries would compile every file of libcrypto a second time.
    make -j "$jobs" LIBS= INSTALL_LIBS= build_libs
    make LIBS= INSTALL_LIBS= install_dev install_runtime_libs
}

# A CMake project of the sources: configured for Windows, built and installed.
cmake_package() {
    local src
    src=$(unpack "$(fetch "$1")")
    shift
    cmake_win -S "$src" -B "$src/build" "$@"
    cmake --build "$src/build" -j "$jobs"
    cmake --install "$src/build"
}

build_curl() {
    cmake_package curl -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
        -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=ON -DCURL_USE_LIBSSH2=OFF \
        -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_DISABLE_LDAP=ON \
        -DENABLE_MANUAL=OFF -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none
}

build_simdjson() {
    cmake_package simdjson -DBUILD_SHARED_LIBS=OFF -DSIMDJSON_DEVELOPER_MODE=OFF
}

build_googletest() {
    cmake_package googletest -DBUILD_SHARED_LIBS=OFF -DINSTALL_GTEST=ON
}

build_httplib() {
    local src version
    src=$(unpack "$(fetch cpp-httplib)")
    version=$(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$src/httplib.h")
    install -D -m 644 "$src/httplib.h" "$prefix/include/httplib.h"
    mkdir -p "$prefix/lib/pkgconfig"
    cat > "$prefix/lib/pkgconfig/cpp-httplib.pc" <<PC
prefix=$prefix
includedir=\${prefix}/include

Name: cpp-httplib
Description: header-only HTTP library (Windows build)
Version: $version
Cflags: -I\${includedir} -DCPPHTTPLIB_OPENSSL_SUPPORT -DCPPHTTPLIB_ZLIB_SUPPORT
Libs: -lssl -lcrypto -lz -lws2_32 -lcrypt32
PC
}

build_qt() {
    local src
    src=$(unpack "$(fetch qtbase-opensource-src 5.15.8)" upstream)
    # The host tools (moc, rcc, tracegen) are Debian's own of the same Qt release, so the
    # build skips them and the part of Qt Core they are built from.
    local host=/usr/lib/qt5/bin tool
    [ "$("$host/moc" -v)" = "moc 5.15.8" ] || { echo "$host/moc is not moc 5.15.8"; return 1; }
    sed -i -e '/^SUBDIRS += src_tools_bootstrap src_tools_moc src_tools_rcc src_tools_tracegen$/d' \
        -e 's/^src_corelib.depends = src_tools_moc src_tools_tracegen$/src_corelib.depends =/' \
        -e 's/^SUBDIRS += src_corelib src_tools_qlalr$/SUBDIRS += src_corelib/' \
        -e 's/^TOOLS = src_tools_moc src_tools_rcc src_tools_tracegen src_tools_qlalr$/TOOLS =/' "$src/src/src.pro"
    ! grep -qE '^(SUBDIRS|TOOLS|src_corelib\.depends).*src_tools_(bootstrap|moc|rcc|tracegen|qlalr)( |$)' "$src/src/src.pro" ||
        { echo "src/src.pro still builds the host tools"; return 1; }
    # A shadow build beside the sources: inside them, the install step misplaces its files.
    mkdir -p "$work/qtbase-build"
    cd "$work/qtbase-build"
    # Core and Network with what the library, the tools and the tests use; the rest of Core
    # (item models, state machines, the MIME database, ...) is left out, which with
    # precompiled headers halves the compile. configure builds qmake with the same jobs.
    MAKEFLAGS=-j$jobs "$src/configure" -prefix "$prefix" -xplatform win32-g++ -device-option CROSS_COMPILE=$target- \
        -release -shared -opensource -confirm-license -nomake examples -nomake tests \
        -no-gui -no-widgets -no-opengl -no-dbus -no-icu -no-feature-sql -no-feature-testlib \
        -no-feature-concurrent -no-feature-xml -no-feature-mimetype -no-feature-statemachine \
        -no-feature-animation -no-feature-itemmodel -no-feature-bearermanagement \
        -no-feature-networkdiskcache -no-feature-sctp -no-feature-dtls -no-feature-sharedmemory \
        -no-feature-systemsemaphore \
        -qt-zlib -qt-pcre -qt-doubleconversion \
        -openssl-linked -I "$prefix/include" -L "$prefix/lib" \
        OPENSSL_LIBS="-lssl -lcrypto -lws2_32 -lcrypt32"
    # Where the build and, after it, CMake's Qt5::moc and Qt5::rcc look for them.
    mkdir -p bin "$prefix/bin"
    for tool in moc rcc tracegen; do
        ln -sf "$host/$tool" "bin/$tool"
        ln -sf "$host/$tool" "$prefix/bin/$tool"
    done
    make -j "$jobs"
    make install
}

# One C file made from SQLite's sources by its own host tools (tclsh among them), then
# compiled once into a static library. Unoptimised: the reference service's demo needs no
# speed, and optimising this 8 MB file costs over a minute more on a small machine.
build_sqlite() {
    local src
    src=$(unpack "$(fetch sqlite3)")
    mkdir -p "$src/amalgamation"
    cd "$src/amalgamation"
    ../configure --disable-tcl
    make sqlite3.c
    # The compile-time options of Debian's own build that the reference service can notice.
    $target-gcc -O0 -DSQLITE_THREADSAFE=1 -DSQLITE_SECURE_DELETE -DSQLITE_LIKE_DOESNT_MATCH_BLOBS \
        -DSQLITE_MAX_VARIABLE_NUMBER=250000 -DSQLITE_MAX_SCHEMA_RETRY=25 -c sqlite3.c -o sqlite3.o
    rm -f "$prefix/lib/libsqlite3.a"
    $target-ar rcs "$prefix/lib/libsqlite3.a" sqlite3.o
    install -m 644 sqlite3.h sqlite3ext.h "$prefix/include/"
}

build_json() {
    cmake_package nlohmann-json3 -DJSON_BuildTests=OFF -DJSON_Install=ON
}

# licence_texts PACKAGE VERSION_MATCH NAME [FILE...]: Debian's copyright file of the source
# package as debian-copyright, the named upstream files (paths inside the upstream
# tarball, shell patterns allowed) and SOURCE (the package and its version), into
# share/licenses/NAME.
licence_texts() {
    local pkg=$1 match=$2 name=$3 dsc dir tarball patterns=()
    shift 3
    dsc=$(fetch "$pkg" "$match")
    dir=$prefix/share/licenses/$name
    rm -rf "$dir"
    mkdir -p "$dir"
    # "<source package> <version>", named in the bundle's notice.
    sed -n 's/^Source: *//p; s/^Version: *//p' "$dsc" | head -n 2 | xargs > "$dir/SOURCE"
    for p in "$@"; do patterns+=("*/$p"); done
    for tarball in $(awk '/^Files:/ { on = 1; next } /^[^ ]/ { on = 0 } on { print $3 }' "$dsc"); do
        case $tarball in
        *.asc) ;;
        *.debian.tar.*)
            tar -xf "$dl/$tarball" -C "$dir" debian/copyright
            mv "$dir/debian/copyright" "$dir/debian-copyright"
            rmdir "$dir/debian"
            ;;
        *.orig.tar.*)
            [ ${#patterns[@]} -eq 0 ] ||
                tar -xf "$dl/$tarball" -C "$dir" --strip-components=1 --wildcards --no-wildcards-match-slash \
                    "${patterns[@]}"
            ;;
        esac
    done
}

build_licenses() {
    licence_texts zlib "" zlib LICENSE
    licence_texts openssl "" openssl LICENSE.txt
    licence_texts curl "" curl COPYING
    licence_texts simdjson "" simdjson LICENSE
    licence_texts cpp-httplib "" cpp-httplib LICENSE
    licence_texts nlohmann-json3 "" nlohmann-json LICENSE.MIT
    licence_texts sqlite3 "" sqlite LICENSE.md
    # Qt's own licences and those of the third-party code built into Qt Core and Network.
    licence_texts qtbase-opensource-src 5.15.8 qtbase LICENSE.LGPL3 LICENSE.GPL2 LICENSE.GPL3 \
        LICENSE.GPL3-EXCEPT src/corelib/text/UNICODE_LICENSE.txt src/corelib/io/PSL-LICENSE.txt \
        'src/corelib/codecs/*_LICENSE.txt' src/3rdparty/zlib/LICENSE src/3rdparty/pcre2/LICENCE \
        src/3rdparty/pcre2/LICENCE-SLJIT src/3rdparty/double-conversion/LICENSE src/3rdparty/easing/LICENSE \
        src/3rdparty/freebsd/LICENSE src/3rdparty/rfc6234/LICENSE src/3rdparty/sha3/CC0_LICENSE \
        src/3rdparty/sha3/BRG_ENDIAN_LICENSE src/3rdparty/tinycbor/LICENSE
}

# Two lanes, each in the order its steps need (OpenSSL before Qt, zlib before libcurl): on a
# small machine the single-threaded parts of one lane (downloads, configure checks, links)
# run beside the other's compile.
lane_qt() {
    step openssl build_openssl
    step qt build_qt
}
lane_rest() {
    step zlib build_zlib
    step curl build_curl
    step simdjson build_simdjson
    step googletest build_googletest
    step httplib build_httplib
    step sqlite build_sqlite
    step json build_json
}
lane_qt &
qt_lane=$!
lane_rest &
rest_lane=$!
lanes=0
wait $qt_lane || lanes=1
wait $rest_lane || lanes=1
[ $lanes -eq 0 ] || { echo "windows toolchain: a step failed (logs: $logs)" >&2; exit 1; }
step licenses build_licenses

rm -rf "$work"
printf '%s\n' "$want" > "$stamp"
echo "Windows toolchain ready in $prefix"
echo "$prefix" >&3
