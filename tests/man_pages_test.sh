#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The man pages render without a warning from groff (-ww: all warnings) or from man.
# Usage: man_pages_test.sh page...
set -euo pipefail
for page in "$@"; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  warnings+=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    printf '%s:\n%s\n' "$page" "$warnings" >&2
    exit 1
  fi
done
echo "man pages: clean"
