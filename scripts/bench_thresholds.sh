#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The coder's loop forms on data between very redundant and text, where the thresholds that choose
# between them lie: bench/coder_speed.cpp on a corpus of its own (the second table of its output,
# each form forced). The benchmark names its rows by the main corpus's kinds; here they stand for:
#   zeros    one byte in 128 random, the rest zeros      binary      one byte in 32 random
#   text     one byte in 8 random                        csource     one byte in 4 random
#   skewed   the text file as UTF-32                     uniform     the text file as UTF-16
#
#   scripts/bench_thresholds.sh [rounds]        CORE=n pins the run (default 7)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-7}
[ -s bench/corpus/english.txt ] || ./scripts/make_corpus.sh >/dev/null
build="build-bench-g"
corpus=$build/threshold-corpus
mkdir -p "$corpus"
python3 - "$corpus" <<'PY'
import random
import sys
out = sys.argv[1]
size = 4 * 1024 * 1024
rng = random.Random(7)
def sparse(one_in):
    return bytes(rng.randrange(256) if rng.randrange(one_in) == 0 else 0 for _ in range(size))
for name, one_in in (("english.txt", 8), ("c-headers.h", 4), ("executable.bin", 32),
                     ("zeros.bin", 128)):
    open(f"{out}/{name}", "wb").write(sparse(one_in))
text = open("bench/corpus/english.txt", "rb").read().decode("latin-1")
open(f"{out}/uniform.bin", "wb").write(text.encode("utf-16-le")[:size])
open(f"{out}/skewed.bin", "wb").write(text.encode("utf-32-le")[:size])
PY
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
  -DMORLEN_BUILD_TESTS=OFF -DMORLEN_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target morlen_coder_speed >/dev/null
MORLEN_CORPUS=$corpus taskset -c "${CORE:-7}" "$build/bench/morlen_coder_speed" "$rounds"
