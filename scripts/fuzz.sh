#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the three libFuzzer targets (clang, ASan + UBSan) and runs them, side by side, for a fixed
# time, starting from the seed corpus in fuzz/corpus. New inputs go to the build directory, never
# into the repository; a crash input is saved there as crash-<target>-* and reproduces with
# `build/fuzz/morlen_replay_<target> file` (any compiler, no libFuzzer).
# Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${BUILD_DIR:-build-fuzz}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# Without NDEBUG, so that the library's assertions of its invariants are checked too.
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
  -DMORLEN_BUILD_TESTS=OFF -DMORLEN_BUILD_FUZZERS=ON -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" -j 2 --target morlen_fuzz_decompress morlen_fuzz_round_trip morlen_fuzz_streaming

export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
pids=()
for target in decompress round_trip streaming; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  "$build/fuzz/morlen_fuzz_$target" -max_total_time="$seconds" -max_len=20000 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/crash-$target-" \
    "$corpus" "fuzz/corpus/$target" >"$build/fuzz-$target.log" 2>&1 &
  pids+=($!)
done
status=0
for i in 0 1 2; do
  wait "${pids[$i]}" || status=1
done
for target in decompress round_trip streaming; do
  echo "== $target"
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::|ERROR|check failed|SUMMARY' "$build/fuzz-$target.log" || true
done
if [ "$status" -ne 0 ]; then
  echo "fuzzing found a fault; logs: $build/fuzz-*.log" >&2
  tail -n 40 "$build"/fuzz-*.log >&2
fi
exit "$status"
