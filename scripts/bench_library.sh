#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the library benchmark (Release, g++) and prints the library's calls against what they
# replace, measured in the same run: one-shot against the coder's loops, streaming with 1 MiB and
# 4 KiB buffers against the command's loops. Repetitions run interleaved in random order; the table gives
# medians. Pinned to one core (CORE, default 14; check that it is idle first).
# Usage: scripts/bench_library.sh [extra benchmark flags]
set -euo pipefail
cd "$(dirname "$0")/.."
core=${CORE:-14}
build=build-bench-gcc
[ -s bench/corpus/english.txt ] || ./scripts/make_corpus.sh >/dev/null
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
  -DMORLEN_BUILD_TESTS=OFF -DMORLEN_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target morlen_library_bench >/dev/null
taskset -c "$core" "$build/bench/morlen_library_bench" --benchmark_format=json \
  --benchmark_min_time=0.3 --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true "$@" >"$build/library_bench.json"
python3 scripts/library_bench_table.py "$build/library_bench.json"
