#!/usr/bin/env bash
# Builds the benchmarks and runs them against a service on 127.0.0.1: Quillon beside
# libcurl, the judging of answers, the pinyin initials. Ends with the Markdown table of the
# figures and the goals (kept in <build dir>/bench-figures.md).
#   scripts/bench.sh [--short] [Google Benchmark options, e.g. --benchmark_filter=Judge]
# --short runs each benchmark once with small sizes: it checks that they still work and
# asserts no timing. QUILLON_BENCH_DIR names the build directory (default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
quillon_install_missing
dir=${QUILLON_BENCH_DIR:-build-bench}
quillon_build "$dir" -DQUILLON_BENCH=ON -DQUILLON_BUILD_TESTS=OFF -DQUILLON_BUILD_TOOLS=OFF
"$dir/bench/quillon_bench" --benchmark_color=false "$@" | tee "$dir/bench.log"
sed -n '/^## Figures/,$p' "$dir/bench.log" >"$dir/bench-figures.md"
