#!/usr/bin/env bash
# One version everywhere: the macros of quillon.h, the name of the shared library, what
# each program's --version prints and, for Windows files, their version resource, all
# equal to the project's version.
# Usage: check_version.sh VERSION CC INCLUDE_DIR[:INCLUDE_DIR...] [FILE...]
#   FILE: the shared library (libQuillon.so.*, libQuillonQt6.so.*), a Linux program, or a
#         Windows DLL or program (read with windres)
set -euo pipefail
version=$1 cc=$2 includes=$3
shift 3
IFS=. read -r major minor patch <<<"$version"
failed=0
fail() { echo "FAILED: $*"; failed=1; }

flags=()
IFS=: read -ra dirs <<<"$includes"
for d in "${dirs[@]}"; do flags+=(-I "$d"); done
macros=$(echo '#include <quillon.h>' | "$cc" -E -dM "${flags[@]}" -x c - | grep ' QUILLON_VERSION_' | sort)
expected=$(printf '#define QUILLON_VERSION_%s\n' "MAJOR $major" "MINOR $minor" "PATCH $patch" "STRING \"$version\"" | sort)
[ "$macros" = "$expected" ] || fail "quillon.h defines:"$'\n'"$macros"$'\n'"expected:"$'\n'"$expected"

windres=${WINDRES:-x86_64-w64-mingw32-windres}
for f in "$@"; do
    name=$(basename "$f")
    case $name in
    libQuillon*.so.*)
        [ "$name" = "${name%%.so.*}.so.$version" ] || fail "the library is $name, not ${name%%.so.*}.so.$version"
        ;;
    *.dll | *.exe)
        rc=$("$windres" -i "$f" -O rc 2>&1) || { fail "$name: no resources: $rc"; continue; }
        for want in "FILEVERSION $major, $minor, $patch, 0" "PRODUCTVERSION $major, $minor, $patch, 0" \
                    "VALUE \"FileVersion\", \"$version\"" "VALUE \"ProductVersion\", \"$version\"" \
                    "VALUE \"OriginalFilename\", \"$name\""; do
            grep -qF -- "$want" <<<"$rc" || fail "$name: the version resource lacks '$want':"$'\n'"$rc"
        done
        ;;
    *)
        out=$("$f" --version 2>&1) || fail "$name --version exits with $?"
        [ "$out" = "$name $version" ] || fail "$name --version prints '$out', not '$name $version'"
        ;;
    esac
done
[ $failed -eq 0 ] && echo "version $version in quillon.h${*:+ and in $(for f in "$@"; do basename "$f"; done | xargs)}"
exit $failed
