#!/usr/bin/env bash
# Reliability checks beyond the normal suite, failing on any finding:
#   1. the whole test suite built with AddressSanitizer + UndefinedBehaviorSanitizer
#      (LeakSanitizer included), in build-asan;
#   2. every libFuzzer program of fuzz/ built with clang, in build-fuzz, run from its
#      seed corpus for QUILLON_FUZZ_SECONDS (default 60) each, all at once;
#   3. a shorter soak under valgrind's memcheck on the normal build (build): no definite
#      leak, no invalid access;
#   4. the test suite built with ThreadSanitizer (build-tsan), the threaded tests at their
#      full count: any report fails it;
#   5. the answer judge's portable paths, as built for processors without SSE2
#      (QUILLON_PORTABLE_JUDGE, with clang, in build-portable): the judge's tests only.
# Usage: scripts/hardening.sh [asan] [fuzz] [valgrind] [tsan] [portable]   (no argument: all five)
# QUILLON_BUILD_PREFIX (default "build") names the build directories. All five use the Qt 5
# build; the Qt 6 build compiles the same sources of the library.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/deps.sh
quillon_install_missing "${QUILLON_HARDENING_PACKAGES[@]}"

prefix=${QUILLON_BUILD_PREFIX:-build}
fuzz_seconds=${QUILLON_FUZZ_SECONDS:-60}
steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=(asan fuzz valgrind tsan portable)
jobs=$(nproc)

# ":suppressions=FILE" for a committed suppression file of that tool, if there is one.
suppressions() {
    local file=$root/tests/sanitizers/$1.supp
    [ -f "$file" ] && echo ":suppressions=$file"
    return 0
}

# The sanitizer builds at -O1 with line tables only: half the compile time of -O2 -g, and
# the reports still name file and line.
sanitizer_build() {
    quillon_build "$@" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
}

# The test that hands Qt's JSON reader duplicate keys by the thousand: its known leak there
# (see tests/sanitizers/lsan.supp) is recognised only by a frame deep inside Qt, which only
# the slow unwinding records, as Qt keeps no frame pointers. The rest of its program finds no
# such leak and runs with the fast unwinding (the slow one made one of them 35 times slower).
deep_stack_tests='^EnvelopeDiff\.GeneratedDocuments$'

run_asan() {
    local dir=$prefix-asan
    echo "== Test suite under ASan + UBSan + LSan ($dir)"
    sanitizer_build "$dir" -DQUILLON_SANITIZE=ON
    # Each report aborts its test program; suppressions cover Qt's and OpenSSL's own known
    # reports only. Allocation stacks by frame pointers, which costs little; full unwinding
    # at each allocation (a test of OpenSSL's CA loading under it took minutes) only where a
    # suppression must see past the first frame.
    local options="detect_leaks=1:halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1$(suppressions asan)"
    export LSAN_OPTIONS="print_suppressions=0$(suppressions lsan)"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1$(suppressions ubsan)"
    local status=0
    ASAN_OPTIONS="$options:fast_unwind_on_malloc=1" \
        ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 -E "$deep_stack_tests" || status=$?
    ASAN_OPTIONS="$options:fast_unwind_on_malloc=0" \
        ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 -R "$deep_stack_tests" || status=$?
    return $status
}

run_fuzz() {
    local dir=$prefix-fuzz
    echo "== Fuzzing, ${fuzz_seconds}s per program ($dir)"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DQUILLON_FUZZ=ON -DQUILLON_SANITIZE=ON -DQUILLON_BUILD_TESTS=OFF -DQUILLON_BUILD_TOOLS=OFF
    cmake --build "$dir" -j "$jobs" --target quillon_fuzzers
    export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1$(suppressions asan)"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1$(suppressions ubsan)"
    local pids=() names=() f name work
    rm -rf "$dir/fuzz-work"
    for f in "$dir"/fuzz/*; do
        [ -f "$f" ] && [ -x "$f" ] || continue
        name=$(basename "$f")
        work=$dir/fuzz-work/$name
        mkdir -p "$work/corpus" "$work/artifacts"
        # New inputs go to the work corpus; the committed seeds are only read.
        local seeds=()
        [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
        # The programs that reach Qt's JSON reader would find its known leak (see
        # tests/sanitizers/lsan.supp) at every duplicate key; matching the suppression needs
        # slow unwinding, so they run without leak checks, which the sanitized suite keeps.
        local leaks=1
        case $name in *envelope*) leaks=0 ;; esac
        ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=$leaks" \
            "$f" -max_total_time="$fuzz_seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 -detect_leaks=$leaks \
            -artifact_prefix="$work/artifacts/" "$work/corpus" "${seeds[@]}" >"$work/log" 2>&1 &
        pids+=($!)
        names+=("$name")
    done
    [ ${#pids[@]} -gt 0 ] || { echo "no fuzz programs built"; return 1; }
    local i failed=0
    for i in "${!pids[@]}"; do
        if wait "${pids[$i]}"; then
            echo "   ${names[$i]}: $(grep -E '^stat::number_of_executed_units' "$dir/fuzz-work/${names[$i]}/log" | awk '{print $2}') runs, no finding"
        else
            echo "   ${names[$i]}: FINDING (input kept in $dir/fuzz-work/${names[$i]}/artifacts)"
            tail -n 40 "$dir/fuzz-work/${names[$i]}/log"
            failed=1
        fi
    done
    return $failed
}

run_valgrind() {
    local dir=$prefix
    echo "== Soak under valgrind memcheck ($dir)"
    quillon_build "$dir"
    local bin=$dir/tests/bin/test_soak
    # Fewer calls than the normal soak: memcheck runs some twenty times slower.
    QUILLON_SOAK_CALLS=${QUILLON_VALGRIND_CALLS:-1000} QT_QPA_PLATFORM=offscreen \
        valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
        --error-exitcode=3 --track-origins=no --num-callers=30 \
        $(suppressions valgrind | sed 's/^:/--/') \
        "$bin" --gtest_filter='SoakTest.*'
}

run_tsan() {
    local dir=$prefix-tsan
    echo "== Test suite under ThreadSanitizer ($dir)"
    sanitizer_build "$dir" -DQUILLON_SANITIZE=thread
    # Qt is not built with ThreadSanitizer: its own synchronisation is invisible, so the
    # memory accesses of the C library calls it makes (memcpy, free) are not judged;
    # everything our code does, and every lock it takes, is. Remaining reports inside Qt
    # are listed with their reasons in tests/sanitizers/tsan.supp.
    export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1$(suppressions tsan)"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 900
}

run_portable() {
    local dir=$prefix-portable
    echo "== The judge without its SSE2 paths ($dir)"
    # Only the library and the judge's test programs: the rest of the library is the same
    # code as in the normal build. clang, whose warnings the normal build does not give.
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DQUILLON_PORTABLE_JUDGE=ON -DQUILLON_BUILD_TOOLS=OFF -DQUILLON_BUILD_DOCS=OFF -DQUILLON_BUILD_EXAMPLES=OFF
    cmake --build "$dir" -j "$jobs" --target test_envelope test_envelope_diff test_dbdo
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 --no-tests=error \
        -R '^(Bodies/EnvelopeTest|Prefixes/PrefixTest|Table/EnvelopeDiffTricky|EnvelopeDiff|DbDoTest)\.'
}

for step in "${steps[@]}"; do
    case $step in
    asan) run_asan ;;
    fuzz) run_fuzz ;;
    valgrind) run_valgrind ;;
    tsan) run_tsan ;;
    portable) run_portable ;;
    *) echo "unknown step: $step" >&2; exit 2 ;;
    esac
done
echo "hardening: all clean"
