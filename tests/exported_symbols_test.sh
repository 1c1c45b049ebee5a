#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shared library exports the API and nothing else: every defined dynamic symbol is named
# morlen_... and carries a version of the version script (MORLEN_0, MORLEN_0.2, ...), the
# versions themselves aside; and its soname carries the major version.
# Usage: exported_symbols_test.sh path/to/libmorlen.so
set -euo pipefail
library=$1
symbols=$(nm -D --defined-only "$library" | awk '{print $3}' | LC_ALL=C sort)
others=$(grep -Ev '^(morlen_[a-z0-9_]+@@?MORLEN_[0-9.]+|MORLEN_[0-9.]+)$' <<<"$symbols" || true)
if [ -n "$others" ]; then
  printf 'exported beyond the API, or without a version:\n%s\n' "$others" >&2
  exit 1
fi
soname=$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = libmorlen.so.0 ] || { echo "soname: $soname" >&2; exit 1; }
printf '%s\n' "$symbols"
