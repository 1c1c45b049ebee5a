#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole process: `morlen c` / `morlen d` of the working tree against morlen built from another
# revision (default: where this branch left main), both g++ Release, on the same files, in turn, medians, pinned to one
# core (scripts/bench_process.py), with the peak resident memory of each.
#
#   scripts/bench_against.sh [revision] [runs] [MiB per file]
#
# CORE=n pins to core n (default 7; pick an idle one).
set -euo pipefail
cd "$(dirname "$0")/.."
rev=${1:-$(git merge-base HEAD main)}
runs=${2:-15}
mib=${3:-16}
[ -s bench/corpus/english.txt ] || ./scripts/make_corpus.sh >/dev/null
build() {  # source directory, build directory
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
    -DMORLEN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$2" -j "${JOBS:-4}" --target morlen >/dev/null
}
build . build-bench-tree
tree=build-bench-rev
name=$(git rev-parse --short "$rev")
rm -rf "$tree/src" && mkdir -p "$tree/src"
git archive "$rev" | tar -x -C "$tree/src"
build "$tree/src" "$tree/build"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "this tree ($(git rev-parse --short HEAD)) against $rev ($(git rev-parse --short "$rev")), g++ Release"
python3 scripts/bench_process.py build-bench-tree/morlen "$tree/build/morlen" "$work" \
  --core "${CORE:-7}" --runs "$runs" --mib "$mib" --names "tree,$name"
