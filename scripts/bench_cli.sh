#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole process: `morlen c` / `morlen d` against the plain program (bench/plain_main.cpp, g++ -O2)
# on the same files, in turn, medians, pinned to one core (scripts/bench_process.py), with the
# peak resident memory of each.
#
#   scripts/bench_cli.sh [runs] [MiB per file]
#
# CORE=n pins to core n (default 7; pick an idle one). REV=<git revision> builds morlen from
# that revision (git archive into the build tree) instead of the working tree.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
mib=${2:-16}
[ -s bench/corpus/english.txt ] || ./scripts/make_corpus.sh >/dev/null
cmake -S . -B build-bench-g -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
  -DMORLEN_BUILD_TESTS=OFF -DMORLEN_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-bench-g -j "${JOBS:-4}" --target morlen plain_morlen >/dev/null
morlen=build-bench-g/morlen
if [ -n "${REV:-}" ]; then
  tree=build-bench-g-$REV
  rm -rf "$tree/src" && mkdir -p "$tree/src"
  git archive "$REV" | tar -x -C "$tree/src"
  cmake -S "$tree/src" -B "$tree/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
    -DMORLEN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$tree/build" -j "${JOBS:-4}" --target morlen >/dev/null
  morlen=$tree/build/morlen
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "morlen from ${REV:-the working tree}, g++ Release; plain: g++ -O2"
python3 scripts/bench_process.py "$morlen" build-bench-g/bench/plain_morlen "$work" \
  --core "${CORE:-7}" --runs "$runs" --mib "$mib"
