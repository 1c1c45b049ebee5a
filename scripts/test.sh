#!/usr/bin/env bash
# Builds morlen and its tests (Release), runs the lint (scripts/lint.sh), then the whole test suite.
# The lint comes first so that ctest's summary stays the last lines of the output.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORLEN_BUILD_TESTS=ON "$@"
cmake --build "$build" -j "$(nproc)"
./scripts/lint.sh
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure
