#!/usr/bin/env bash
# Builds morlen and its tests (Release) and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/lint.sh  # first, so that ctest's summary stays the last lines of the output
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORLEN_BUILD_TESTS=ON "$@"
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure
