#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the distribution hardening flags cost: the hardened Release build (the default, as
# packaged) against the same Release build without them (-DMORLEN_HARDENING=OFF, and the
# compiler's own defaults switched off too: -fno-pie -no-pie, -fno-stack-protector,
# -U_FORTIFY_SOURCE, -z norelro -z lazy). Both compress and decompress the same 24 MiB files,
# run in turn (A B B A ...) on one pinned core; prints each side's median wall time and the median
# of the per-round ratios hardened / plain. Then the same for a small file (4 KiB, compressed
# SMALL_RUNS times per round, default 300), where the start of the process is most of a run.
# Usage: scripts/bench_hardening.sh [core, default the last] [rounds, default 11] [MiB, default 24]
set -euo pipefail
cd "$(dirname "$0")/.."
core=${1:-$(($(nproc) - 1))}
rounds=${2:-11}
mib=${3:-24}
[ -s bench/corpus/english.txt ] || ./scripts/make_corpus.sh >/dev/null
cmake -S . -B build-bench-hardened -DCMAKE_BUILD_TYPE=Release -DMORLEN_BUILD_TESTS=OFF \
  -DMORLEN_HARDENING=ON >/dev/null
cmake -S . -B build-bench-plain -DCMAKE_BUILD_TYPE=Release -DMORLEN_BUILD_TESTS=OFF \
  -DMORLEN_HARDENING=OFF -DCMAKE_CXX_FLAGS="-fno-pie -fno-stack-protector -U_FORTIFY_SOURCE" \
  -DCMAKE_EXE_LINKER_FLAGS="-no-pie -Wl,-z,norelro -Wl,-z,lazy" >/dev/null
for tree in hardened plain; do
  cmake --build "build-bench-$tree" -j "${JOBS:-4}" --target morlen >/dev/null
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Wall seconds of one run on the pinned core.
run() {
  local start end
  start=$(date +%s%N)
  taskset -c "$core" "$@" >/dev/null
  end=$(date +%s%N)
  echo "$(((end - start) / 1000))"
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# Rounds of "$1 TREE" for either tree, in turn (A B B A ...), into $work/hardened and $work/plain
# (microseconds a round) and $work/ratio (hardened / plain a round).
alternate() {
  : >"$work/hardened" && : >"$work/plain" && : >"$work/ratio"
  for ((round = 0; round < rounds; round++)); do
    order="hardened plain"
    ((round % 2)) && order="plain hardened"
    for tree in $order; do
      "$1" "$tree" >>"$work/$tree"
    done
    h=$(tail -n 1 "$work/hardened")
    p=$(tail -n 1 "$work/plain")
    awk -v h="$h" -v p="$p" 'BEGIN {printf "%.4f\n", h / p}' >>"$work/ratio"
  done
}

echo "core $core, $rounds rounds, $mib MiB files"
printf '%-22s %12s %12s %10s\n' pass hardened plain ratio
large_run() { run "build-bench-$1/morlen" "$mode" "$input" "$work/out"; }
for kind in english.txt executable.bin; do
  while [ "$(stat -c %s "$work/$kind" 2>/dev/null || echo 0)" -lt $((mib << 20)) ]; do
    cat "bench/corpus/$kind" >>"$work/$kind"
  done
  truncate -s $((mib << 20)) "$work/$kind"
  build-bench-plain/morlen c "$work/$kind" "$work/$kind.mln" >/dev/null
  for mode in c d; do
    input=$work/$kind
    [ "$mode" = d ] && input=$work/$kind.mln
    run build-bench-plain/morlen "$mode" "$input" "$work/out" >/dev/null  # warm-up
    alternate large_run
    printf '%-22s %10.3f s %10.3f s %10s\n' "$mode $kind" \
      "$(median <"$work/hardened" | awk '{print $1 / 1e6}')" \
      "$(median <"$work/plain" | awk '{print $1 / 1e6}')" "$(median <"$work/ratio")"
  done
done

# A small file: a run is mostly the process's start (loading, relocation, the library's set-up).
small_runs=${SMALL_RUNS:-300}
head -c 4096 bench/corpus/english.txt >"$work/small.txt"
small_run() {
  run sh -c 'i=0; while [ $i -lt "$2" ]; do "$1" c "$3" "$3.mln"; i=$((i + 1)); done' sh \
    "build-bench-$1/morlen" "$small_runs" "$work/small.txt"
}
alternate small_run
printf '%-22s %10.3f ms %9.3f ms %10s\n' "c 4 KiB, per run" \
  "$(median <"$work/hardened" | awk -v n="$small_runs" '{print $1 / 1e3 / n}')" \
  "$(median <"$work/plain" | awk -v n="$small_runs" '{print $1 / 1e3 / n}')" "$(median <"$work/ratio")"
