#!/bin/sh
# SPDX-License-Identifier: MIT
# conformance_limits_test.sh RUN_SH RUNAWAY: a command that hangs, eats memory or writes without
# end fails its checks within the kit's limits, with timeout(1) and without it (the watchdog),
# instead of stalling the kit. RUNAWAY is tests/conformance_runaway.cpp built.
set -u
run_sh=$1
runaway=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A PATH without timeout(1), for the watchdog: the tools run.sh needs, and nothing else.
mkdir "$work/bin"
for tool in dirname mktemp rm sha256sum cut cmp sed sleep; do
  ln -s "$(command -v "$tool")" "$work/bin/$tool"
done

status=0
# check MODE PATH LIMIT TEXT MOST: with the one LIMIT set, two checks of the hello vector fail
# with TEXT in their lines, within MOST seconds.
check() {
  mode=$1
  path=$2
  limit=$3
  expected=$4
  most=$5
  start=$(date +%s)
  output=$(env PATH="$path" CONFORMANCE_VECTORS=hello "$limit" "$run_sh" "$runaway" "$mode" 2>&1)
  code=$?
  took=$(($(date +%s) - start))
  failures=$(printf '%s\n' "$output" | grep -cF "$expected")
  summary=$(printf '%s\n' "$output" | tail -n 1)
  if [ "$code" -ne 1 ] || [ "$failures" -ne 2 ] || [ "$summary" != "0 passed, 2 failed" ] ||
    [ "$took" -gt "$most" ]; then
    echo "FAILED: $mode with $limit (PATH $path): status $code, $failures lines with" \
      "'$expected', $took s (at most $most):"
    printf '%s\n' "$output"
    status=1
  else
    echo "ok: $mode with $limit, $took s: $(printf '%s\n' "$output" | head -n 1)"
  fi
}
check hang "$PATH" CONFORMANCE_TIMEOUT=1 "(stopped at the time limit, 1 s)" 12
check hang "$work/bin" CONFORMANCE_TIMEOUT=1 "(stopped at the time limit, 1 s)" 12
check memory "$PATH" CONFORMANCE_MEMORY=64 "(exit status 3)" 30
check output "$PATH" CONFORMANCE_OUTPUT=1 "(stopped at the output limit, 1 MiB)" 30
exit "$status"
