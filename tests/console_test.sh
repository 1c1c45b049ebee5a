#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one test of a Windows test program under wine on a pseudo-terminal (script(1)), where wine
# gives the program a console, as console events need; passes only if the test ran and passed.
# The console's output is a stream of cursor escapes, so the verdict comes from gtest's XML
# report, not from the output or the exit status.
# Usage: console_test.sh test_program filter emulator...
set -euo pipefail
program=$1
filter=$2
shift 2
# In the working directory, by a relative name: a Unix absolute name means nothing to the program.
report=$(mktemp -p . console-test-XXXXXX.xml)
trap 'rm -f "$report"' EXIT
command=$(printf '%q ' "$@" "$program" "--gtest_filter=$filter" "--gtest_output=xml:$report")
script -qec "$command" /dev/null >/dev/null || true
if grep -q '<testsuites tests="1" failures="0" disabled="0" errors="0"' "$report" &&
  ! grep -q '<skipped' "$report"; then
  echo "passed under a console: $filter"
else
  echo "FAIL: $filter under a console" >&2
  cat "$report" >&2
  exit 1
fi
