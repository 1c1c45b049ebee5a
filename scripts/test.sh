#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds morlen and its tests (Release) and runs the test suite, all but the `long` test
# (more than 4.5 GiB through pipes, minutes; scripts/check.sh runs it). The suite includes the
# Python module's tests (pytest), built for PYTHON (default /usr/bin/python3, Debian's, which
# has the python3-pytest and python3-hypothesis packages).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/lint.sh  # first, so that ctest's summary stays the last lines of the output
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
python=${PYTHON:-/usr/bin/python3}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORLEN_BUILD_TESTS=ON \
  -DMORLEN_BUILD_PYTHON=ON -DPython3_EXECUTABLE="$python" "$@"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" -LE long --output-on-failure
