#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds morlen and its tests (Release) and runs the test suite, all but the `long` test
# (more than 4.5 GiB through pipes, minutes; scripts/check.sh runs it).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/lint.sh  # first, so that ctest's summary stays the last lines of the output
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORLEN_BUILD_TESTS=ON "$@"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" -LE long --output-on-failure
