#!/bin/sh
# A real host of the other Qt major, linked with the library as its build made it: DBInit
# fails at once, and the message names the cause and the library to use instead.
# Skipped (77) where the other Qt's development files are missing.
# Usage: check_wrong_major.sh LIBRARY SOURCE_DIR CXX OWN_QT_MAJOR GENERATED_INCLUDE_DIR
set -eu
lib=$1 src=$2 cxx=$3 own=$4 generated=$5
if [ "$own" = 5 ]; then other=6 use=libQuillonQt6.so; else other=5 use=libQuillon.so; fi
pkg-config --exists "Qt${other}Core" || { echo "no Qt $other development files"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-major.XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046 # the flags are words
"$cxx" -std=c++17 -fPIC -Wall -Wextra -Werror "$src/tests/support/wrongmajorhost.cpp" -o "$work/host" \
    -I"$src/Quillon/include" -I"$generated" $(pkg-config --cflags --libs "Qt${other}Core") "$lib" -Wl,-rpath,"$(dirname "$lib")"
out=$(QT_QPA_PLATFORM=offscreen timeout 60 "$work/host")
want="1 1 未创建Qt应用程序对象!进程中的应用程序对象属于Qt $other，本库基于Qt $own，请改用$use"
[ "$out" = "$want" ] || { echo "a Qt $other host got: $out"; echo "expected:          $want"; exit 1; }
echo "ok: a Qt $other host is told: $out"
