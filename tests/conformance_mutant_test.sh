#!/bin/sh
# SPDX-License-Identifier: MIT
# conformance_mutant_test.sh RUN_SH COMMAND...: the kit must reject a coder with one slip. Passes
# when run.sh fails it with a proper summary line, and prints the checks that caught it.
set -u
run_sh=$1
shift
output=$("$run_sh" "$@")
status=$?
printf '%s\n' "$output"
summary=$(printf '%s\n' "$output" | tail -n 1)
if [ "$status" -eq 1 ] && printf '%s\n' "$summary" | grep -Eq '^[0-9]+ passed, [1-9][0-9]* failed$'; then
  exit 0
fi
echo "the kit did not reject $* (status $status)"
exit 1
