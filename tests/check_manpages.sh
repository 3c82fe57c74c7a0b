#!/bin/sh
# Installs the common component (the header and the section-3 pages) and the tools into a
# scratch prefix and reads the pages with man: every reference page as section 3, every page
# of docs/man1 as section 1, and each program's page names every command and option its
# --help lists.
# Usage: check_manpages.sh BUILD_DIR DOCS_DIR
set -eu
build=$1
docs=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" --component Common >/dev/null
mandir=$prefix/share/man
export LANG=C.UTF-8 MANPAGER=cat MANWIDTH=100
status=0

# check_pages SECTION SOURCE_DIR
check_pages() {
    for page in "$2"/*.md; do
        name=$(basename "$page" .md)
        file=$mandir/man$1/$name.$1
        [ -f "$file" ] || { echo "not installed: $file"; status=1; continue; }
        warnings=$(man --warnings -l "$file" 2>&1 >/dev/null) || true
        [ -z "$warnings" ] || { echo "$name($1): $warnings"; status=1; }
    done
}
# expect_in TEXT WHAT WORD...: each WORD in TEXT; an option (-v, --ip) as a whole word, not --ipx
expect_in() {
    text=$1 what=$2
    shift 2
    for want in "$@"; do
        case $want in
        -*) pattern="(^|[^a-z-])$want([^a-z-]|\$)" flags=-qE ;;
        *) pattern=$want flags=-qF ;;
        esac
        printf '%s' "$text" | grep "$flags" -- "$pattern" || { echo "$what lacks: $want"; status=1; }
    done
}

check_pages 3 "$docs"
expect_in "$(man -M "$mandir" 3 DBLogin)" "man DBLogin" \
    "DBLOGIN(3)" "SYNOPSIS" "int DBLogin(const char* pLocalIP" "登录失败，内存地址小于16!" "SEE ALSO"

cmake --install "$build" --prefix "$prefix" --component Tools >/dev/null
if [ -x "$prefix/bin/quillon" ]; then
    check_pages 1 "$docs/man1"
    expect_in "$(man -M "$mandir" 1 quillon)" "man quillon" "QUILLON(1)" "SYNOPSIS" "EXIT STATUS" "SEE ALSO"
    # The page's own text, hyphens unescaped, against what the programs say they take.
    page=$(sed 's/\\-/-/g' "$mandir/man1/quillon.1")
    commands=$("$build/bin/quillon" --help | awk '/^Commands:/ { on = 1; next } on && NF == 0 { exit } on { print $1 }')
    for command in $commands; do
        expect_in "$page" "quillon(1)" "$command"
        options=$("$build/bin/quillon" "$command" --help | grep -oE -- '(^| )--?[a-z][a-z-]*' | tr -d ' ')
        # shellcheck disable=SC2086 # one word each
        expect_in "$page" "quillon(1), options of $command," $options
    done
    expect_in "$page" "quillon(1)" --version
    page=$(sed 's/\\-/-/g' "$mandir/man1/quillon-devservice.1")
    # shellcheck disable=SC2046 # one word each
    expect_in "$page" "quillon-devservice(1)" \
        $("$build/bin/quillon-devservice" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
fi
[ $status -eq 0 ] && echo "$(find "$mandir" -type f | wc -l) pages installed and readable"
exit $status
