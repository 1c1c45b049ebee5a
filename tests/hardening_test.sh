#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks built ELF files for the distribution hardening flags by reading their headers, program
# headers, dynamic section and imported symbols with readelf:
#   PIE (executables), full RELRO (GNU_RELRO and BIND_NOW), no executable stack,
#   _FORTIFY_SOURCE (a checked __*_chk variant imported when a fortifiable function is, by
#   lintian's rule and list, hardened_functions.list), stack protector (__stack_chk_fail imported).
# Usage: tests/hardening_test.sh [--no-fortify] ELF...   (--no-fortify: unoptimised builds)
set -uo pipefail
fortify=1
if [ "${1:-}" = --no-fortify ]; then
  fortify=0
  shift
fi
[ $# -gt 0 ] || { echo "usage: $0 [--no-fortify] ELF..." >&2; exit 2; }
# The functions that lintian counts as fortifiable (see that file for why memcpy is not one).
functions=$(dirname "$0")/hardened_functions.list
fortifiable=$(grep -v -e '^#' -e '^$' "$functions" | paste -sd '|') ||
  { echo "cannot read $functions" >&2; exit 2; }
failed=0
check() {  # name, file, condition status
  if [ "$3" -eq 0 ]; then
    printf '%-16s ok       %s\n' "$1" "$2"
  else
    printf '%-16s MISSING  %s\n' "$1" "$2"
    failed=1
  fi
}
for file in "$@"; do
  header=$(readelf -hW "$file") || { echo "not an ELF file: $file"; failed=1; continue; }
  segments=$(readelf -lW "$file")
  dynamic=$(readelf -dW "$file")
  imports=$(readelf --dyn-syms -W "$file" | awk '$7 == "UND" {print $8}')
  # An executable has a program interpreter; a shared library has none and needs no PIE flag.
  if grep -q 'INTERP' <<<"$segments"; then
    grep -q 'Type:[[:space:]]*DYN' <<<"$header" && grep -Eq 'FLAGS_1.*\bPIE\b' <<<"$dynamic"
    check PIE "$file" $?
  fi
  grep -q 'GNU_RELRO' <<<"$segments"
  check RELRO "$file" $?
  grep -Eq '\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).*\bNOW\b' <<<"$dynamic"
  check BIND_NOW "$file" $?
  # GNU_STACK's flags are RW without E; a missing GNU_STACK also means an executable stack.
  grep -Eq 'GNU_STACK([[:space:]]+0x[0-9a-f]+){5}[[:space:]]+RW[[:space:]]' <<<"$segments"
  check NOEXECSTACK "$file" $?
  # As lintian judges it: a file that calls a fortifiable function must call some checked
  # variant (the compiler keeps a plain call where it cannot know a buffer's size). A file that
  # calls none has nothing for _FORTIFY_SOURCE to show in its imports.
  if [ "$fortify" -eq 1 ]; then
    if grep -Eq "^($fortifiable)(@|$)" <<<"$imports"; then
      grep -Eq "^__($fortifiable)_chk(@|$)" <<<"$imports"
      check FORTIFY "$file" $?
    else
      printf '%-16s n/a      %s (calls no fortifiable function)\n' FORTIFY "$file"
    fi
  fi
  grep -Eq '^__stack_chk_fail(@|$)' <<<"$imports"
  check STACK_PROTECTOR "$file" $?
done
exit "$failed"
