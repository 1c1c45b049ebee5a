#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What writing the output safely costs: the current morlen (temporary file, attributes, rename)
# against the same program as it was before it did so (BASELINE, default 7435c3d: fopen "wb" and
# write in place), both built here with the same compiler and flags (Release, g++ -O2).
#  1. 1,000 small files (4 KiB each) compressed one run per file, in one shell loop per round;
#  2. one large file (64 MiB of text from the corpus) compressed, and its peak resident memory.
# Rounds alternate A B A B ... on one pinned core; the medians of ROUNDS rounds are printed, wall
# time and processor time (user + system), the latter less moved by other work on the machine.
# Usage: scripts/bench_output.sh      CORE=14 ROUNDS=11 BASELINE=<commit> set the defaults.
# NEW_CMAKE_FLAGS adds configure flags for the current build only (-DMORLEN_HARDENING=OFF, say, to
# leave out the distribution hardening, which a baseline from before it lacks).
set -euo pipefail
cd "$(dirname "$0")/.."
core=${CORE:-14}
rounds=${ROUNDS:-11}
baseline=${BASELINE:-7435c3d}
[ -x /usr/bin/time ] || { echo "needs GNU time: apt-get install -y time" >&2; exit 1; }
[ -s bench/corpus/english.txt ] || ./scripts/make_corpus.sh >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2086 # NEW_CMAKE_FLAGS is a list of flags
cmake -S . -B "$work/new" -DCMAKE_BUILD_TYPE=Release -DMORLEN_BUILD_TESTS=OFF ${NEW_CMAKE_FLAGS:-} >/dev/null
cmake --build "$work/new" -j "${JOBS:-4}" --target morlen >/dev/null
mkdir "$work/old-src"
git archive "$baseline" | tar -x -C "$work/old-src"
cmake -S "$work/old-src" -B "$work/old" -DCMAKE_BUILD_TYPE=Release -DMORLEN_BUILD_TESTS=OFF \
  >/dev/null
cmake --build "$work/old" -j "${JOBS:-4}" --target morlen >/dev/null

# How idle the chosen core was over one second, so that a busy one shows in the report.
idle_percent() {
  local a b
  a=($(grep "^cpu$core " /proc/stat))
  sleep 1
  b=($(grep "^cpu$core " /proc/stat))
  local total=0 i
  for i in 1 2 3 4 5 6 7 8; do total=$((total + b[i] - a[i])); done
  echo $(((b[4] - a[4]) * 100 / (total > 0 ? total : 1)))
}
echo "core $core, $(idle_percent)% idle before the run; $rounds rounds, alternating"

mkdir "$work/small" "$work/packed"
for i in $(seq -w 1 1000); do
  dd if=bench/corpus/english.txt of="$work/small/f$i" bs=4096 skip=$((10#$i)) count=1 status=none
done
large=$work/large.txt
while [ "$(stat -c %s "$large" 2>/dev/null || echo 0)" -lt $((64 << 20)) ]; do
  cat bench/corpus/english.txt >>"$large"
done
truncate -s $((64 << 20)) "$large"

seconds_of() {  # "wall cpu" seconds of one command, pinned (cpu: user + system, children too)
  /usr/bin/time -f '%e %U %S' -o "$work/t" taskset -c "$core" "$@" >/dev/null
  awk '{printf "%s %.2f\n", $1, $2 + $3}' "$work/t"
}
small_round() {  # compress every small file once with $1
  seconds_of sh -c 'for f in "$2"/f*; do "$1" c "$f" "$3/${f##*/}.mln"; done' sh "$1" "$work/small" "$work/packed"
}
large_round() {
  seconds_of "$1" c "$large" "$work/large.mln"
}
peak_kib() {
  /usr/bin/time -f %M -o "$work/rss" taskset -c "$core" "$1" c "$large" "$work/large.mln" \
    >/dev/null
  cat "$work/rss"
}
median() {  # of column $1 (default 1)
  awk -v c="${1:-1}" '{print $c}' | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}

for kind in small large; do
  : >"$work/$kind.new"
  : >"$work/$kind.old"
  for _ in $(seq "$rounds"); do
    ${kind}_round "$work/new/morlen" >>"$work/$kind.new"
    ${kind}_round "$work/old/morlen" >>"$work/$kind.old"
  done
done
: >"$work/rss.new"
: >"$work/rss.old"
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
