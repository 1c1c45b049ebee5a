#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the coder benchmark (Release) and prints MB/s, TSC cycles per byte and the speedup of the
# fast coder over the plain reference coder, measured in the same run.
# Usage: scripts/bench_coder.sh [g++|clang++] [extra benchmark flags]
set -euo pipefail
cd "$(dirname "$0")/.."
compiler=${1:-g++}
shift || true
build=build-bench-${compiler%++}
[ -s bench/corpus/english.txt ] || ./scripts/make_corpus.sh >/dev/null
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$compiler" \
  -DMORLEN_BUILD_TESTS=OFF -DMORLEN_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
"$build/bench/morlen_coder_bench" --benchmark_format=json --benchmark_min_time=0.5 \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@" > "$build/coder_bench.json"
python3 scripts/bench_table.py "$build/coder_bench.json" "$compiler"
