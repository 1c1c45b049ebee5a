#!/bin/sh
# SPDX-License-Identifier: MIT
# conformance_coverage_test.sh PYTHON3 COVERAGE_PY DOCUMENT: the kit's vectors exercise every
# counter update and both sides of the shift threshold (coverage.py --require), and DOCUMENT
# quotes the report as it is, line by line.
set -u
report=$("$1" "$2" --require)
status=$?
printf '%s\n' "$report"
[ "$status" -eq 0 ] || exit 1
printf '%s\n' "$report" | while IFS= read -r line; do
  if ! grep -qxF "$line" "$3"; then
    echo "$3 does not hold the report's line: $line (rerun $2 and copy its output)" >&2
    exit 1
  fi
done
