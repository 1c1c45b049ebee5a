#!/bin/sh
# SPDX-License-Identifier: MIT
# search_in_generator_test.sh MORLEN_BOUNDARY_SEARCH GENERATE_PY: every input that the search
# finds with seed 1 is one of GENERATE_PY's threshold vectors, written as one hex string.
set -eu
found=$("$1" 1)
printf '%s\n' "$found"
status=0
count=0
for hex in $(printf '%s\n' "$found" | sed 's/^[^:]*://' | tr -d ' '); do
  count=$((count + 1))
  if ! grep -q "\"$hex\"" "$2"; then
    echo "the search found $hex, which $2 does not hold" >&2
    status=1
  fi
done
if [ "$count" -ne 4 ]; then
  echo "expected four inputs, the search printed $count" >&2
  status=1
fi
exit "$status"
