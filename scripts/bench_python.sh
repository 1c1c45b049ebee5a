#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Speed of the Python module against the library in the same process (bench/python_speed.py):
# one thread pinned to one core, then N threads at once on N cores.
#
#   scripts/bench_python.sh [CPUS]   CPUS: a taskset list of idle cores, default 3-6; its first
#                                    core runs the one-thread part, its size sets N
# PYTHON (default /usr/bin/python3) is the Python the module is built for.
set -euo pipefail
cd "$(dirname "$0")/.."
cpus=${1:-3-6}
python=${PYTHON:-/usr/bin/python3}
build=build-bench-python
[ -s bench/corpus/english.txt ] || ./scripts/make_corpus.sh >/dev/null
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORLEN_BUILD_TESTS=OFF -DMORLEN_BUILD_PYTHON=ON \
  -DPython3_EXECUTABLE="$python" >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target morlen_python morlen_shared >/dev/null
first=${cpus%%[,-]*}
threads=$(taskset -c "$cpus" "$python" -c 'import os; print(len(os.sched_getaffinity(0)))')
export PYTHONPATH="$build/python"
taskset -c "$first" "$python" bench/python_speed.py "$build/libmorlen.so" bench/corpus --threads 0
echo
taskset -c "$cpus" "$python" bench/python_speed.py "$build/libmorlen.so" bench/corpus --threads "$threads" |
  sed -n '/threads at once/,$p'
