#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every manual page renders through man -l, and through groff with all warnings on, without a
# single warning.
# Usage: tests/man_page_test.sh PAGE...
set -uo pipefail
[ $# -gt 0 ] || { echo "usage: $0 PAGE..." >&2; exit 2; }
failed=0
for page in "$@"; do
  groff_warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1)
  man_warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings=w -l "$page" 2>&1 >/dev/null)
  rendered=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null | wc -l)
  if [ -n "$groff_warnings$man_warnings" ] || [ "$rendered" -lt 10 ]; then
    printf 'FAIL %s (%s lines rendered)\n%s\n%s\n' "$page" "$rendered" "$groff_warnings" \
      "$man_warnings"
    failed=1
  else
    printf 'ok   %s (%s lines rendered)\n' "$page" "$rendered"
  fi
done
exit "$failed"
