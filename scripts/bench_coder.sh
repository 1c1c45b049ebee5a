#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The coder in memory against the plain program's coder (bench/plain_coder.hpp), interleaved
# rounds, medians, core cycles from a chain of dependent adds (bench/coder_speed.cpp).
#
#   scripts/bench_coder.sh [g++|clang++] [rounds] [kind ...]
#
# CORE=n pins the run to core n (default 7; pick an idle one). REV=<git revision> measures the
# coder header of that revision instead of the working tree's (for before/after figures).
# A second table gives each loop form forced on all data (the measurements behind the thresholds
# that choose between them); for a REV without those thresholds' overrides it repeats the default.
set -euo pipefail
cd "$(dirname "$0")/.."
compiler=${1:-g++}
rounds=${2:-11}
shift $(($# < 2 ? $# : 2))
core=${CORE:-7}
build=build-bench-${compiler%++}${REV:+-$REV}
[ -s bench/corpus/english.txt ] || ./scripts/make_corpus.sh >/dev/null
flags=()
if [ -n "${REV:-}" ]; then
  # The header of REV in a tree of its own, given the names of its two forms if it lacks them.
  src=$build/rev-src
  mkdir -p "$src/lib"
  git show "$REV:src/lib/coder.hpp" >"$src/lib/coder.hpp"
  python3 - "$src/lib/coder.hpp" <<'PY'
import sys
path = sys.argv[1]
text = open(path).read()
if "MORLEN_CODER_FORM" not in text:
    text = text.replace("namespace morlen {\n", """#if defined(__x86_64__) && defined(__GNUC__) && !defined(MORLEN_PORTABLE_CODER)
#define MORLEN_CODER_FORM asm_form
#else
#define MORLEN_CODER_FORM portable_form
#endif
namespace morlen {
inline namespace MORLEN_CODER_FORM {
""", 1)
    text = text.replace("}  // namespace morlen",
                        "}  // namespace MORLEN_CODER_FORM\n}  // namespace morlen")
if "MORLEN_CODER_FORM_NAME" not in text:
    text = text.replace("namespace morlen {\n", """#ifdef MORLEN_CODER_FORM_NAME
#undef MORLEN_CODER_FORM
#define MORLEN_CODER_FORM MORLEN_CODER_FORM_NAME
#endif
namespace morlen {
""", 1)
open(path, "w").write(text)
PY
  flags=(-DMORLEN_BENCH_CODER_DIR="$PWD/$src")
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$compiler" \
  -DMORLEN_BUILD_TESTS=OFF -DMORLEN_BUILD_BENCHMARKS=ON "${flags[@]}" >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target morlen_coder_speed >/dev/null
echo "$compiler $("$compiler" --version | head -1), coder from ${REV:-the working tree}, core $core"
taskset -c "$core" "$build/bench/morlen_coder_speed" "$rounds" "$@"
