#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-process benchmark: `morlen c` and `morlen d` on files of a few tens of MB (hyperfine,
# median of several runs), their peak resident memory (/usr/bin/time -v), and the in-memory coder
# on the same kind of data for comparison.
# Usage: scripts/bench_cli.sh [MiB per file, default 24]
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-24}
command -v hyperfine >/dev/null && [ -x /usr/bin/time ] || {
  echo "needs hyperfine and time: apt-get install -y hyperfine time" >&2
  exit 1
}
[ -s bench/corpus/english.txt ] || ./scripts/make_corpus.sh >/dev/null
cmake -S . -B build-bench-g -DCMAKE_BUILD_TYPE=Release -DMORLEN_BUILD_TESTS=OFF \
  -DMORLEN_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-bench-g -j "$(nproc)" >/dev/null
morlen=build-bench-g/morlen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for kind in english.txt executable.bin; do
  while [ "$(stat -c %s "$work/$kind" 2>/dev/null || echo 0)" -lt $((mib << 20)) ]; do
    cat "bench/corpus/$kind" >> "$work/$kind"
  done
  truncate -s $((mib << 20)) "$work/$kind"
  "$morlen" c "$work/$kind" "$work/$kind.mln" >/dev/null
  hyperfine --warmup 1 --runs 5 --export-json "$work/$kind.json" \
    -n "c $kind" "$morlen c $work/$kind $work/out" \
    -n "d $kind" "$morlen d $work/$kind.mln $work/out" >/dev/null 2>&1
  python3 - "$work/$kind.json" "$mib" <<'PY'
import json, sys
mib = int(sys.argv[2])
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"{r['command']:10s} median {r['median']:.3f} s  {mib / r['median']:.1f} MiB/s")
PY
  for mode in c d; do
    input="$work/$kind"
    [ "$mode" = d ] && input="$work/$kind.mln"
    rss=$(/usr/bin/time -v "$morlen" "$mode" "$input" "$work/out" 2>&1 >/dev/null |
      awk -F': ' '/Maximum resident/ {print $2}')
    echo "$mode $kind peak RSS ${rss} KiB"
  done
done
echo "in-memory coder on the same kinds of data (M/s is MiB/s):"
MORLEN_CORPUS=bench/corpus build-bench-g/bench/morlen_coder_bench \
  --benchmark_filter='(encode|decode)/fast/(text|binary)' --benchmark_min_time=0.5 2>/dev/null |
  awk '/fast/ {for (i = 1; i <= NF; ++i) if ($i ~ /^bytes_per_second/) print $1, $i}'
