#!/usr/bin/env bash
# Builds the Debian packages from a tree configured for /usr and checks, without installing
# them: their names, version, contents and declared dependencies, that no file of them can
# be one of the other Qt major's packages, and that a host project builds and runs against
# the runtime, development and common packages unpacked into a scratch root.
# Usage: check_debian.sh SOURCE_DIR VERSION CXX QT_MAJOR
set -euo pipefail
src=$(cd "$1" && pwd) version=$2 cxx=$3
. "$(dirname "$0")/consumer.sh"
quillon_names "$4"
for tool in dpkg-deb dpkg-shlibdeps dpkg-architecture; do
    command -v "$tool" >/dev/null || fail "$tool is missing (Debian package dpkg-dev; scripts/deps.sh installs it)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The tools ship from the Qt 5 build only; no package holds the examples.
tools_built=OFF
[ "$qt_major" = 5 ] && tools_built=ON
cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_INSTALL_PREFIX=/usr -DQUILLON_QT_MAJOR="$qt_major" -DQUILLON_BUILD_TESTS=OFF \
      -DQUILLON_BUILD_TOOLS=$tools_built -DQUILLON_BUILD_EXAMPLES=OFF >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "configure"; }
cmake --build "$work/build" -j 4 >"$work/build.log" 2>&1 || { tail -n 50 "$work/build.log"; fail "build"; }
(cd "$work" && cpack --config build/CPackConfig.cmake -G DEB -B "$work/packages") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }

arch=$(dpkg --print-architecture)
ma=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
common=libquillon-common-dev
if [ "$qt_major" = 5 ]; then
    runtime=libquillon1 dev=libquillon-dev tools=quillon-tools qt_deps="libqt5core5a;libqt5network5"
else
    runtime=libquillon-qt$qt_major-1 dev=libquillon-qt$qt_major-dev tools= qt_deps="libqt${qt_major}core${qt_major};libqt${qt_major}network${qt_major}"
fi
ours="$runtime $dev $common $tools"
found=$(cd "$work/packages" && ls -- *.deb | sort | xargs)
expected=$(for p in $ours; do
               if [ "$p" = "$common" ]; then echo "${p}_${version}_all.deb"; else echo "${p}_${version}_$arch.deb"; fi
           done | sort | xargs)
[ "$found" = "$expected" ] || fail "packages made: '$found', expected '$expected'"

deb() { ls "$work/packages/${1}_${version}_"*.deb; }
# "path" or "link -> target" for each entry of a package, without the leading "./".
entries() { dpkg-deb --contents "$(deb "$1")" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +\.\//, ""); print }'; }

so=lib$lib_name.so
cm=@ma@/cmake/$cmake_package
# package | its architecture | entries it must have | what its Depends must name (extended
# regular expressions)
while IFS='|' read -r pkg pkg_arch want depends; do
    [ -n "$pkg" ] || continue
    echo "== $pkg"
    [ "$(dpkg-deb --field "$(deb "$pkg")" Package)" = "$pkg" ] || fail "$pkg: wrong Package field"
    [ "$(dpkg-deb --field "$(deb "$pkg")" Version)" = "$version" ] || fail "$pkg: Version is not $version"
    [ "$(dpkg-deb --field "$(deb "$pkg")" Architecture)" = "$pkg_arch" ] || fail "$pkg: Architecture is not $pkg_arch"
    list=$(entries "$pkg")
    for entry in $want; do
        entry=${entry//@ma@/$ma}
        entry=${entry//@doc@/usr/share/doc/$pkg/copyright}
        entry=${entry//=>/ -> }
        grep -qxF -- "$entry" <<<"$list" || fail "$pkg lacks '$entry'; it has:"$'\n'"$list"
    done
    ! grep -Ei 'test|bench|fuzz|vesperd|\.a$' <<<"$list" || fail "$pkg ships files of the tests"
    deps=$(dpkg-deb --field "$(deb "$pkg")" Depends)
    IFS=';' read -ra needed <<<"$depends"
    for need in "${needed[@]}"; do
        need=${need//@v@/${version//./\\.}}
        grep -qE "(^|, )$need( |,|$)" <<<"$deps" || fail "$pkg: Depends '$deps' lacks '$need'"
    done
    # Every dependency shlibdeps found is a real package of this machine, or one of ours.
    for name in $(tr ',' '\n' <<<"$deps" | awk '{ print $1 }'); do
        case " $ours " in *" $name "*) continue ;; esac
        dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' ||
            fail "$pkg depends on '$name', which no installed package is"
    done
done <<EOF_TABLE
$runtime|$arch|@ma@/$so.1.0.0 @ma@/$so.1=>$so.1.0.0 @doc@|libc6;libstdc\+\+6;$qt_deps;libcurl4;libsimdjson[0-9]+
$dev|$arch|@ma@/$so=>$so.1 @ma@/pkgconfig/$pc_name.pc $cm/${cmake_package}Config.cmake $cm/${cmake_package}ConfigVersion.cmake $cm/${cmake_package}Targets.cmake @doc@|$runtime \(= @v@\);$common \(= @v@\)
$common|all|usr/include/quillon.h usr/include/quillonversion.h usr/share/man/man3/quillon.3 usr/share/man/man3/DBLogin.3 @doc@|
${tools:+$tools|$arch|usr/bin/quillon usr/bin/quillon-devservice usr/share/man/man1/quillon.1 usr/share/man/man1/quillon-devservice.1 @doc@|$runtime \(= @v@\);libqt5core5a;libsqlite3-0}
EOF_TABLE

echo "== the packages together"
# dpkg refuses a package whose file another package owns.
shared=$(for p in $ours; do entries "$p" | grep -v '/$'; done | sort | uniq -d)
[ -z "$shared" ] || fail "files in more than one package: $shared"
# The common package is the same for both majors: the header and the pages, nothing else.
extra=$(entries $common | grep -v '/$' |
            grep -vxE "usr/include/quillon(version)?\.h|usr/share/man/man3/[A-Za-z0-9]+\.3|usr/share/doc/$common/copyright") ||
    true
[ -z "$extra" ] || fail "$common holds more than the header, the pages and its copyright: $extra"
[ "$(dpkg-deb --field "$(deb $common)" Replaces)" = "libquillon-dev (<< $version)" ] || fail "$common replaces nothing"
# Beside the other major's packages: every file of the Qt 6 build is named so, none of the Qt 5 build's.
if [ "$qt_major" = 5 ]; then
    clash=$(for p in $runtime $dev $tools; do entries "$p" | grep -v '/$'; done | grep -i 'qt6') || true
else
    clash=$(for p in $runtime $dev; do entries "$p" | grep -v '/$'; done | grep -vi "qt$qt_major") || true
fi
[ -z "$clash" ] || fail "files that the other Qt major's packages may hold too: $clash"
[ "$(dpkg-deb --info "$(deb $runtime)" shlibs)" = "lib$lib_name 1 $runtime (>= $version)" ] ||
    fail "$runtime: shlibs is '$(dpkg-deb --info "$(deb $runtime)" shlibs)'"
dpkg-deb --info "$(deb $runtime)" postinst | grep -q ldconfig || fail "$runtime: postinst does not run ldconfig"

root=$work/root
for p in $ours; do dpkg-deb --extract "$(deb "$p")" "$root"; done
# Each package's licence: Debian's machine-readable copyright format, MIT for Quillon's own code.
for p in $ours; do
    copyright=$root/usr/share/doc/$p/copyright
    [ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
        fail "$p: copyright is not in the machine-readable format"
    for want in "Upstream-Name: Quillon" "Files: *" "License: MIT" "Files: Quillon/word2pyjc_table.inc" \
                " Permission is hereby granted, free of charge, to any person obtaining a copy"; do
        grep -qxF -- "$want" "$copyright" || fail "$p: copyright lacks '$want'"
    done
done
# The version the packages carry is the one in the header they install and the tools print.
LD_LIBRARY_PATH=$root/$ma "$src/tests/check_version.sh" "$version" "$cxx" "$root/usr/include" \
    "$root/$ma/$so.$version" ${tools:+"$root/usr/bin/quillon" "$root/usr/bin/quillon-devservice"} ||
    fail "the packages disagree about the version"
for f in ${tools:+"$root/usr/bin/quillon"} "$root/$ma/$so.1.0.0"; do
    ! readelf -d "$f" | grep -qE 'RPATH|RUNPATH' || fail "$f carries a run-time search path"
done
pc=$(cat "$root/$ma/pkgconfig/$pc_name.pc")
grep -qx 'prefix=/usr' <<<"$pc" && grep -qxF "libdir=\${prefix}/${ma#usr/}" <<<"$pc" ||
    fail "$pc_name.pc does not describe /usr:"$'\n'"$pc"
consumer_cmake "$root/usr" "$work/cmake" "$cxx" -DQUILLON_PACKAGE="$cmake_package" -DCONSUMER_QT="$qt_major"
expect_loads "$work/cmake/build/consumer" "$root/$ma/$so.1"
run_consumer "$work/cmake/build/consumer"
