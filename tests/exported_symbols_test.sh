#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shared library exports the API and nothing else: its defined dynamic symbols are exactly
# those of the Debian symbols file, each function with the version node listed there (MORLEN_0,
# MORLEN_0.2, ...; a function whose contract changed has one entry per node), the nodes
# themselves aside; and its soname carries the major version.
# Usage: exported_symbols_test.sh path/to/libmorlen.so packaging/symbols
set -euo pipefail
library=$1
symbols_file=$2
# name@NODE for every defined symbol, the default version (@@) and the others alike; a node
# itself as NODE@NODE, as the symbols file has it.
symbols=$(nm -D --defined-only "$library" | awk '{print $3}' | sed 's/@@/@/; /@/!s/.*/&@&/' |
  LC_ALL=C sort)
listed=$(sed -n 's/^ \([^ ]*\) .*/\1/p' "$symbols_file" | LC_ALL=C sort)
if [ "$symbols" != "$listed" ]; then
  echo "the library's dynamic symbols (+) against $symbols_file (-):" >&2
  diff <(printf '%s\n' "$listed") <(printf '%s\n' "$symbols") | sed -n 's/^</-/p; s/^>/+/p' >&2
  exit 1
fi
soname=$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = libmorlen.so.0 ] || { echo "soname: $soname" >&2; exit 1; }
printf '%s\n' "$symbols"
