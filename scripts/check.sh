#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Everything CI runs: the test suite (Release), the JavaScript package's tests and its page in
# chromium (js/test.sh), the Debian package (lintian, install, removal),
# the `long` test beyond 4 GiB, the suite under ASan + UBSan and under valgrind, a short fuzz run of
# each target (FUZZ_SECONDS, default 60), and the cross targets: the Linux ones under qemu-user,
# the Windows ones under wine (scripts/cross.sh).
# The long test is CPU-bound in two processes and takes minutes, so it runs in the background
# while the other steps run; its output follows at the end. Prints the time of each step.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
timings=()
step() {
  local start=$SECONDS
  echo "==== $*"
  "$@"
  timings+=("$(printf '%4d s  %s' $((SECONDS - start)) "$*")")
}
step ./scripts/test.sh
step ./js/test.sh
step ./scripts/package.sh
step ./scripts/abi_check.sh

# In a session of its own, so that a failed step can stop the whole pipeline. It notes its own
# time, which is shorter than the steps it runs beside.
rm -f "$build/long-test.seconds"
setsid bash -c 'start=$SECONDS; status=0; "$@" || status=$?
  echo $((SECONDS - start)) >"$0"; exit "$status"' "$build/long-test.seconds" \
  ctest --test-dir "$build" -L long --output-on-failure --verbose >"$build/long-test.log" 2>&1 &
long_pid=$!
trap 'kill -- -"$long_pid" 2>/dev/null || true' EXIT
step ./scripts/sanitize.sh asan
step ./scripts/sanitize.sh valgrind
step ./scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
step ./scripts/cross.sh linux-all
step ./scripts/cross.sh mingw-all

echo "==== ctest -L long (in the background since the sanitizer step)"
long_status=0
wait "$long_pid" || long_status=$?
trap - EXIT
cat "$build/long-test.log"
long_seconds=$(cat "$build/long-test.seconds" 2>/dev/null || echo '?')
timings+=("$(printf '%4s s  %s' "$long_seconds" "ctest -L long (its own time, beside the steps from the sanitizers' on)")")
printf '%s\n' "${timings[@]}"
[ "$long_status" -eq 0 ] || exit "$long_status"
echo "==== all passed"
