#!/usr/bin/env bash
# Everything CI runs: the test suite (Release), the `long` test beyond 4 GiB, the suite under
# ASan + UBSan and under valgrind, and a short fuzz run of each target (FUZZ_SECONDS, default 60).
# Prints the time of each step.
set -euo pipefail
cd "$(dirname "$0")/.."
timings=()
step() {
  local start=$SECONDS
  echo "==== $*"
  "$@"
  timings+=("$(printf '%4d s  %s' $((SECONDS - start)) "$*")")
}
step ./scripts/test.sh
step ctest --test-dir "${BUILD_DIR:-build}" -L long --output-on-failure --verbose
step ./scripts/sanitize.sh asan
step ./scripts/sanitize.sh valgrind
step ./scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
echo "==== all passed"
printf '%s\n' "${timings[@]}"
