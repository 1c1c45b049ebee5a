#!/usr/bin/env bash
# The coder in memory against the plain program's coder (bench/plain_coder.hpp), interleaved
# rounds, medians, core cycles from a chain of dependent adds (bench/coder_speed.cpp).
#
#   scripts/bench_coder.sh [g++|clang++] [rounds] [kind ...]
#
# CORE=n pins the run to core n (default 7; pick an idle one). REV=<git revision> measures the
# coder header of that revision instead of the working tree's (for before/after figures).
# FORM=branch-free or FORM=branches forces that loop form on all data in both directions (the
# measurements behind the thresholds that choose between them).
set -euo pipefail
cd "$(dirname "$0")/.."
compiler=${1:-g++}
rounds=${2:-11}
shift $(($# < 2 ? $# : 2))
core=${CORE:-7}
build=build-bench-${compiler%++}${REV:+-$REV}${FORM:+-$FORM}
[ -s bench/corpus/english.txt ] || ./scripts/make_corpus.sh >/dev/null
flags=()
case ${FORM:-} in
  "") ;;
  branch-free) flags+=(-DCMAKE_CXX_FLAGS="-DMORLEN_ENCODE_BRANCHES_BELOW=0 -DMORLEN_DECODE_BRANCHES_BELOW=0") ;;
  branches) flags+=(-DCMAKE_CXX_FLAGS="-DMORLEN_ENCODE_BRANCHES_BELOW=1024 -DMORLEN_DECODE_BRANCHES_BELOW=1024") ;;
  *) echo "bench_coder: FORM is branch-free or branches" >&2; exit 1 ;;
esac
if [ -n "${REV:-}" ]; then
  # The header of REV in a tree of its own, given the names of its two forms if it lacks them.
  src=$build/rev-src
  mkdir -p "$src/lib"
  git show "$REV:src/lib/coder.hpp" >"$src/lib/coder.hpp"
  if ! grep -q MORLEN_CODER_FORM "$src/lib/coder.hpp"; then
    python3 - "$src/lib/coder.hpp" <<'PY'
import sys
path = sys.argv[1]
text = open(path).read()
text = text.replace("namespace morlen {\n", """#if defined(__x86_64__) && defined(__GNUC__) && !defined(MORLEN_PORTABLE_CODER)
#define MORLEN_CODER_FORM asm_form
#else
#define MORLEN_CODER_FORM portable_form
#endif
namespace morlen {
inline namespace MORLEN_CODER_FORM {
""", 1)
text = text.replace("}  // namespace morlen", "}  // namespace MORLEN_CODER_FORM\n}  // namespace morlen")
open(path, "w").write(text)
PY
  fi
  flags=(-DMORLEN_BENCH_CODER_DIR="$PWD/$src")
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$compiler" \
  -DMORLEN_BUILD_TESTS=OFF -DMORLEN_BUILD_BENCHMARKS=ON "${flags[@]}" >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target morlen_coder_speed >/dev/null
echo "$compiler $("$compiler" --version | head -1), coder from ${REV:-the working tree}${FORM:+, form forced: $FORM}, core $core"
taskset -c "$core" "$build/bench/morlen_coder_speed" "$rounds" "$@"
