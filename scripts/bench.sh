#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every benchmark, by name, as check.sh runs every test step by name. What they share is here
# once: the corpus, the pinned core, the rounds, the builds, the medians; each case prints a
# Markdown table to paste into docs/ with the command that made it.
#
#   scripts/bench.sh CASE [ARG ...]      scripts/bench.sh list      names the cases
#
# CORE=n        pin to core n (default: the last core; pick an idle one, the run says how idle)
# ROUNDS=n      interleaved rounds / pairs of runs (default per case, below)
# JOBS=n        build jobs (default 4)
# REV=rev       coder, process: measure the coder header / the command of that revision instead
# BASE=rev      coder: also time that revision's coder header, in the same rounds (an A/B)
#
# Cases (in memory: bench/coder_speed.cpp, core cycles from a calibrated chain of adds; whole
# process: scripts/bench_process.py, runs in turn, medians of pairs):
#   coder [g++|clang++] [kind ...]  the coder in memory against the plain coder (ROUNDS 11)
#   spells [kind ...]               a row per round: clock and cycles per byte (ROUNDS 40)
#   thresholds                      both loop forms forced, on data between zeros and text (7)
#   process [MiB]                   morlen c / d against the plain program, peak memory (15)
#   against [REV] [MiB]             this tree's command against REV's (default: merge base) (15)
#   hardening [MiB]                 hardened Release against one without the flags (11)
#   output                          safe output (temporary file, rename) against BASELINE (11)
#   library [benchmark flags]       the library's calls against the loops they replace
#   python [CPUS]                   the Python module against the library (CPUS default 3-6)
#   compare                         docs/benchmarks.md and its plot: morlen against gzip, xz ...
#   tables [BASE]                   every table of README, speed.md and javascript.md, one after
#                                   the other on CORE, into build-bench-tables/ (BASE: f3d3e34)
set -euo pipefail
cd "$(dirname "$0")/.."
CASES="coder spells thresholds process against hardening output library python compare tables"
case_name=${1:-}
[ -n "$case_name" ] && shift
if [ -z "$case_name" ] || [ "$case_name" = list ]; then
  echo "$CASES"
  exit 0
fi
core=${CORE:-$(($(nproc) - 1))}
jobs=${JOBS:-4}
[ -s bench/corpus/english.txt ] || ./scripts/make_corpus.sh >/dev/null

# build SOURCE DIR TARGET... [-- CMAKE FLAGS...]: a Release build (g++ unless CXX says otherwise).
build() {
  local source=$1 dir=$2
  shift 2
  local targets=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do targets+=("$1") && shift; done
  [ $# -gt 0 ] && shift
  cmake -S "$source" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="${CXX:-g++}" \
    -DMORLEN_BUILD_TESTS=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}" >/dev/null
}
# source_of REV DIR: the tree of a revision, unpacked into DIR/src.
source_of() {
  rm -rf "$2/src" && mkdir -p "$2/src"
  git archive "$1" | tar -x -C "$2/src"
}
pinned() { taskset -c "$core" "$@"; }
median() {  # of column $1 (default 1) of standard input
  awk -v c="${1:-1}" '{print $c}' | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}
idle_percent() {  # of the pinned core over one second, so that a busy core shows in the report
  local a b total=0 i
  read -ra a < <(grep "^cpu$core " /proc/stat)
  sleep 1
  read -ra b < <(grep "^cpu$core " /proc/stat)
  for i in 1 2 3 4 5 6 7 8; do total=$((total + b[i] - a[i])); done
  echo $(((b[4] - a[4]) * 100 / (total > 0 ? total : 1)))
}
header() { echo "$(date -u '+%Y-%m-%d %H:%M UTC'), core $core ($(idle_percent)% idle), $*"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The coder header of REV in a tree of its own, for the in-memory benchmark.
coder_of_rev() {
  local src=$1/rev-src
  mkdir -p "$src/lib"
  git show "$REV:src/lib/coder.hpp" >"$src/lib/coder.hpp"
  for name in MORLEN_CODER_FORM MORLEN_CODER_FORM_NAME; do
    grep -q "$name" "$src/lib/coder.hpp" || {
      echo "bench: $REV's coder.hpp lacks $name; measure it with that revision's own scripts" >&2
      exit 1
    }
  done
  echo "-DMORLEN_BENCH_CODER_DIR=$PWD/$src"
}

case_coder() {
  local compiler=${1:-g++}
  [ $# -gt 0 ] && shift
  local dir=build-bench-${compiler%++}${REV:+-$REV}${BASE:+-ab} flags=()
  [ -n "${REV:-}" ] && flags=("$(coder_of_rev "$dir")")
  if [ -n "${BASE:-}" ]; then
    mkdir -p "$dir/base-src/lib"
    git show "$BASE:src/lib/coder.hpp" >"$dir/base-src/lib/coder.hpp"
    flags+=("-DMORLEN_BENCH_BASE_CODER_DIR=$PWD/$dir/base-src")
  fi
  CXX=$compiler build . "$dir" morlen_coder_speed -- -DMORLEN_BUILD_BENCHMARKS=ON "${flags[@]}"
  header "$compiler $("$compiler" --version | head -1), coder from ${REV:-the working tree}${BASE:+,\
 base coder from $BASE ($(git rev-parse --short "$BASE"))}"
  pinned "$dir/bench/morlen_coder_speed" "${ROUNDS:-11}" "$@"
}

# The machine's slow spells: the same loops, the same addresses, rounds slower in cycles per
# byte while the core clock stays (zeros and text by default).
case_spells() {
  build . build-bench-g morlen_coder_speed -- -DMORLEN_BUILD_BENCHMARKS=ON
  header "g++, morlen's default form, a row per round"
  [ $# -gt 0 ] || set -- zeros text
  MORLEN_BENCH_EACH_ROUND=1 pinned build-bench-g/bench/morlen_coder_speed "${ROUNDS:-40}" "$@" |
    sed -n "/^morlen's rounds/,/^$/p"
}

# The benchmark names its rows by the main corpus's kinds; here they stand for:
#   zeros    one byte in 128 random, the rest zeros      binary      one byte in 32 random
#   text     one byte in 8 random                        csource     one byte in 4 random
#   skewed   the text file as UTF-32                     uniform     the text file as UTF-16
case_thresholds() {
  local dir=build-bench-g corpus=build-bench-g/threshold-corpus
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
  build . "$dir" morlen_coder_speed -- -DMORLEN_BUILD_BENCHMARKS=ON
  header "g++, both loop forms forced (second table): zeros = 1 in 128 random, binary = 1 in 32," \
    "text = 1 in 8, csource = 1 in 4, skewed = text as UTF-32, uniform = text as UTF-16"
  MORLEN_CORPUS=$corpus pinned "$dir/bench/morlen_coder_speed" "${ROUNDS:-7}"
}

case_process() {
  local mib=${1:-16} morlen=build-bench-g/morlen
  build . build-bench-g morlen plain_morlen morlen_core_clock -- -DMORLEN_BUILD_BENCHMARKS=ON
  if [ -n "${REV:-}" ]; then
    source_of "$REV" "build-bench-g-$REV"
    build "build-bench-g-$REV/src" "build-bench-g-$REV/build" morlen
    morlen=build-bench-g-$REV/build/morlen
  fi
  header "morlen from ${REV:-the working tree}, g++ Release; plain: g++ -O2"
  python3 scripts/bench_process.py "$morlen" build-bench-g/bench/plain_morlen "$work" \
    --core "$core" --runs "${ROUNDS:-15}" --mib "$mib" --clock build-bench-g/bench/morlen_core_clock
}

case_against() {
  local rev=${1:-$(git merge-base HEAD main)} mib=${2:-16}
  build . build-bench-tree morlen morlen_core_clock -- -DMORLEN_BUILD_BENCHMARKS=ON
  source_of "$rev" build-bench-rev
  build build-bench-rev/src build-bench-rev/build morlen
  header "this tree ($(git rev-parse --short HEAD)) against $rev, g++ Release"
  python3 scripts/bench_process.py build-bench-tree/morlen build-bench-rev/build/morlen "$work" \
    --core "$core" --runs "${ROUNDS:-15}" --mib "$mib" --names "tree,$(git rev-parse --short "$rev")" \
    --clock build-bench-tree/bench/morlen_core_clock
}

# What the distribution hardening flags cost: the hardened Release build (the default, as
# packaged) against the same build without them and without the compiler's own defaults
# (-fno-pie -no-pie, -fno-stack-protector, -U_FORTIFY_SOURCE, -z norelro -z lazy), on large
# files and on a small file's run (SMALL_RUNS runs of 4 KiB a round), where start-up dominates.
case_hardening() {
  local mib=${1:-24} rounds=${ROUNDS:-11}
  build . build-bench-hardened morlen -- -DMORLEN_HARDENING=ON
  build . build-bench-plain morlen -- -DMORLEN_HARDENING=OFF \
    -DCMAKE_CXX_FLAGS="-fno-pie -fno-stack-protector -U_FORTIFY_SOURCE" \
    -DCMAKE_EXE_LINKER_FLAGS="-no-pie -Wl,-z,norelro -Wl,-z,lazy"
  run_us() {  # wall microseconds of one pinned run
    local start end
    start=$(date +%s%N)
    pinned "$@" >/dev/null
    end=$(date +%s%N)
    echo "$(((end - start) / 1000))"
  }
  alternate() {  # rounds of "$1 TREE", A B B A ..., into $work/{hardened,plain,ratio}
    : >"$work/hardened" && : >"$work/plain" && : >"$work/ratio"
    local round order tree
    for ((round = 0; round < rounds; round++)); do
      order="hardened plain"
      ((round % 2)) && order="plain hardened"
      for tree in $order; do "$1" "$tree" >>"$work/$tree"; done
      awk -v h="$(tail -n 1 "$work/hardened")" -v p="$(tail -n 1 "$work/plain")" \
        'BEGIN {printf "%.4f\n", h / p}' >>"$work/ratio"
    done
  }
  header "$rounds rounds, $mib MiB files"
  printf '%-22s %12s %12s %10s\n' pass hardened plain ratio
  large_run() { run_us "build-bench-$1/morlen" "$mode" "$input" "$work/out"; }
  local kind mode input
  for kind in english.txt executable.bin; do
    while [ "$(stat -c %s "$work/$kind" 2>/dev/null || echo 0)" -lt $((mib << 20)) ]; do
      cat "bench/corpus/$kind" >>"$work/$kind"
    done
    truncate -s $((mib << 20)) "$work/$kind"
    build-bench-plain/morlen c "$work/$kind" "$work/$kind.mln" >/dev/null
    for mode in c d; do
      input=$work/$kind
      [ "$mode" = d ] && input=$work/$kind.mln
      run_us build-bench-plain/morlen "$mode" "$input" "$work/out" >/dev/null  # warm-up
      alternate large_run
      printf '%-22s %10.3f s %10.3f s %10s\n' "$mode $kind" \
        "$(median <"$work/hardened" | awk '{print $1 / 1e6}')" \
        "$(median <"$work/plain" | awk '{print $1 / 1e6}')" "$(median <"$work/ratio")"
    done
  done
  local small_runs=${SMALL_RUNS:-300}
  head -c 4096 bench/corpus/english.txt >"$work/small.txt"
  small_run() {
    run_us sh -c 'i=0; while [ $i -lt "$2" ]; do "$1" c "$3" "$3.mln"; i=$((i + 1)); done' sh \
      "build-bench-$1/morlen" "$small_runs" "$work/small.txt"
  }
  alternate small_run
  printf '%-22s %10.3f ms %9.3f ms %10s\n' "c 4 KiB, per run" \
    "$(median <"$work/hardened" | awk -v n="$small_runs" '{print $1 / 1e3 / n}')" \
    "$(median <"$work/plain" | awk -v n="$small_runs" '{print $1 / 1e3 / n}')" \
    "$(median <"$work/ratio")"
}

# What writing the output safely costs: the current morlen (temporary file, attributes, rename)
# against the program before it did so (BASELINE, default 7435c3d: fopen "wb", write in place):
# 1,000 files of 4 KiB, one run each, and one 64 MiB file with its peak memory; wall and
# processor time (user + system, less moved by other work). NEW_CMAKE_FLAGS: configure flags for
# the current build only (-DMORLEN_HARDENING=OFF, to match a baseline from before the hardening).
case_output() {
  local rounds=${ROUNDS:-11} baseline=${BASELINE:-7435c3d}
  [ -x /usr/bin/time ] || { echo "needs GNU time: apt-get install -y time" >&2 && exit 1; }
  # shellcheck disable=SC2086 # NEW_CMAKE_FLAGS is a list of flags
  build . "$work/new" morlen -- ${NEW_CMAKE_FLAGS:-}
  source_of "$baseline" "$work/old"
  build "$work/old/src" "$work/old" morlen
  header "$rounds rounds, alternating"
  mkdir "$work/small" "$work/packed"
  local i
  for i in $(seq -w 1 1000); do
    dd if=bench/corpus/english.txt of="$work/small/f$i" bs=4096 skip=$((10#$i)) count=1 status=none
  done
  local large=$work/large.txt
  while [ "$(stat -c %s "$large" 2>/dev/null || echo 0)" -lt $((64 << 20)) ]; do
    cat bench/corpus/english.txt >>"$large"
  done
  truncate -s $((64 << 20)) "$large"
  seconds_of() {  # "wall cpu" seconds of one pinned command (cpu: user + system, children too)
    /usr/bin/time -f '%e %U %S' -o "$work/t" taskset -c "$core" "$@" >/dev/null
    awk '{printf "%s %.2f\n", $1, $2 + $3}' "$work/t"
  }
  small_round() {
    seconds_of sh -c 'for f in "$2"/f*; do "$1" c "$f" "$3/${f##*/}.mln"; done' sh "$1" \
      "$work/small" "$work/packed"
  }
  large_round() { seconds_of "$1" c "$large" "$work/large.mln"; }
  peak_kib() {
    /usr/bin/time -f %M -o "$work/rss" taskset -c "$core" "$1" c "$large" "$work/large.mln" \
      >/dev/null
    cat "$work/rss"
  }
  local kind
  for kind in small large; do
    : >"$work/$kind.new" && : >"$work/$kind.old"
    for _ in $(seq "$rounds"); do
      ${kind}_round "$work/new/morlen" >>"$work/$kind.new"
      ${kind}_round "$work/old/morlen" >>"$work/$kind.old"
    done
  done
  : >"$work/rss.new" && : >"$work/rss.old"
  for _ in 1 2 3; do
    peak_kib "$work/new/morlen" >>"$work/rss.new"
    peak_kib "$work/old/morlen" >>"$work/rss.old"
  done
  row() {  # label, file stem, column: the medians in place and with the temporary file
    local old new
    old=$(median "$3" <"$work/$2.old")
    new=$(median "$3" <"$work/$2.new")
    printf '| %s | %.2f s | %.2f s | %+.1f %% |\n' "$1" "$old" "$new" \
      "$(echo "($new - $old) * 100 / $old" | bc -l)"
  }
  printf '| case, median of %s | in place (%s) | temporary file + rename | difference |\n' \
    "$rounds" "$baseline"
  printf '|---|---|---|---|\n'
  row "1,000 files of 4 KiB, one run each: wall" small 1
  row "1,000 files of 4 KiB, one run each: cpu" small 2
  row "64 MiB of text: wall" large 1
  row "64 MiB of text: cpu" large 2
  printf '| peak resident memory, 64 MiB | %s KiB | %s KiB | |\n' "$(median <"$work/rss.old")" \
    "$(median <"$work/rss.new")"
}

# Google Benchmark's repetitions, interleaved in random order; the table gives medians.
case_library() {
  build . build-bench-gcc morlen_library_bench -- -DMORLEN_BUILD_BENCHMARKS=ON
  header "g++ Release, 9 repetitions"
  pinned build-bench-gcc/bench/morlen_library_bench --benchmark_format=json \
    --benchmark_min_time=0.3 --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true "$@" >build-bench-gcc/library_bench.json
  python3 scripts/library_bench_table.py build-bench-gcc/library_bench.json
}

# One thread on the first core of CPUS, then as many threads at once as CPUS has cores.
# PYTHON (default /usr/bin/python3) is the Python the module is built for.
case_python() {
  local cpus=${1:-3-6} python=${PYTHON:-/usr/bin/python3} dir=build-bench-python
  CXX=${CXX:-c++} build . "$dir" morlen_python morlen_shared -- -DMORLEN_BUILD_PYTHON=ON \
    -DPython3_EXECUTABLE="$python"
  local first=${cpus%%[,-]*} threads
  threads=$(taskset -c "$cpus" "$python" -c 'import os; print(len(os.sched_getaffinity(0)))')
  header "Python module against the library, cores $cpus"
  PYTHONPATH=$dir/python taskset -c "$first" "$python" bench/python_speed.py "$dir/libmorlen.so" \
    bench/corpus --threads 0
  echo
  PYTHONPATH=$dir/python taskset -c "$cpus" "$python" bench/python_speed.py "$dir/libmorlen.so" \
    bench/corpus --threads "$threads" | sed -n '/threads at once/,$p'
}

# Needs the Debian packages gzip bzip2 xz-utils zstd lz4 python3-matplotlib; ROUNDS runs each.
case_compare() {
  local missing=() tool python=
  for tool in gzip bzip2 xz zstd lz4; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  # Debian's matplotlib belongs to Debian's python3, which may not be the first on PATH.
  for tool in /usr/bin/python3 python3; do
    "$tool" -c 'import matplotlib' 2>/dev/null && python=$tool && break
  done
  [ -n "$python" ] || missing+=(python3-matplotlib)
  if [ ${#missing[@]} -gt 0 ]; then
    echo "bench: missing ${missing[*]}; install with: apt-get install gzip bzip2 xz-utils zstd" \
      "lz4 python3-matplotlib" >&2
    exit 1
  fi
  cmake --preset release >/dev/null
  cmake --build --preset release --target morlen >/dev/null
  build . build-bench-g morlen_core_clock -- -DMORLEN_BUILD_BENCHMARKS=ON
  pinned "$python" scripts/compare.py build-release/morlen bench/corpus docs \
    build-bench-g/bench/morlen_core_clock "${ROUNDS:-5}"
  echo "bench: wrote docs/benchmarks.md and docs/benchmarks.png"
}

# The figures of the docs in one run: the coder by g++ (against BASE in the same rounds) and by
# clang, the whole process, docs/benchmarks.md (rewritten in place) and the JavaScript package
# against the native command, each into build-bench-tables/NAME.md with its header line.
case_tables() {
  local out=build-bench-tables base=${1:-f3d3e34} self=$PWD/scripts/bench.sh
  mkdir -p "$out"
  BASE=$base ROUNDS=${ROUNDS:-11} "$self" coder g++ | tee "$out/coder-g++.md"
  ROUNDS=${ROUNDS:-11} "$self" coder clang++ | tee "$out/coder-clang++.md"
  ROUNDS=${ROUNDS:-15} "$self" process 16 | tee "$out/process.md"
  ROUNDS=5 "$self" compare | tee "$out/compare.md"
  CXX=clang++ build . build-bench-portable-clang morlen -- -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_FLAGS=-DMORLEN_PORTABLE_CODER
  js/build.sh >/dev/null
  local corpus=bench/corpus
  header "node js/bench/speed.mjs against build-bench-g/morlen (g++ Release)" |
    tee "$out/javascript.md"
  pinned node js/bench/speed.mjs --morlen build-bench-g/morlen | tee -a "$out/javascript.md"
  header "node js/bench/speed.mjs against the portable form built by clang" |
    tee -a "$out/javascript.md"
  pinned node js/bench/speed.mjs --morlen build-bench-portable-clang/morlen \
    "$corpus/english.txt" "$corpus/executable.bin" "$corpus/uniform.bin" "$corpus/zeros.bin" |
    tee -a "$out/javascript.md"
  echo "bench: the tables are in $out/; docs/benchmarks.md and its plot are rewritten"
}

case " $CASES " in
  *" $case_name "*) "case_$case_name" "$@" ;;
  *)
    echo "bench: unknown case $case_name; the cases: $CASES" >&2
    exit 2
    ;;
esac
