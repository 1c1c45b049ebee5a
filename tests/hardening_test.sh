#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks built ELF files for the distribution hardening flags by reading their headers, program
# headers, dynamic section and imported symbols with readelf:
#   PIE (executables), full RELRO (GNU_RELRO and BIND_NOW), no executable stack,
#   _FORTIFY_SOURCE (a __*_chk function imported when a fortifiable one is), stack protector
#   (__stack_chk_fail imported).
# Usage: tests/hardening_test.sh [--no-fortify] [--unsized-copies=ELF]... ELF...
#   --no-fortify: unoptimised builds
#   --unsized-copies=ELF: ELF's only fortifiable calls may be memcpy, memmove and memset whose
#     destination's size the compiler cannot know (memory reached through a pointer, as in a
#     library working in its caller's buffers), which stay plain calls under _FORTIFY_SOURCE; for
#     it those three alone need no fortified variant (lintian's false positive, which a package
#     overrides). Any other fortifiable import still does.
set -uo pipefail
fortify=1
unsized_copies=()
while [ $# -gt 0 ]; do
  case $1 in
    --no-fortify) fortify=0 ;;
    --unsized-copies=*) unsized_copies+=("${1#--unsized-copies=}") ;;
    *) break ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "usage: $0 [--no-fortify] ELF..." >&2; exit 2; }
# glibc's functions that _FORTIFY_SOURCE replaces by a __*_chk variant.
FORTIFIABLE='memcpy|memmove|mempcpy|memset|stpcpy|stpncpy|strcat|strcpy|strncat|strncpy'
FORTIFIABLE+='|sprintf|snprintf|vsprintf|vsnprintf|printf|fprintf|vprintf|vfprintf|dprintf|vdprintf'
FORTIFIABLE+='|asprintf|vasprintf|fgets|fgets_unlocked|fread|fread_unlocked|read|pread|pread64'
FORTIFIABLE+='|readlink|readlinkat|getcwd|getwd|realpath|confstr|getgroups|ttyname_r|getlogin_r'
FORTIFIABLE+='|gethostname|getdomainname|recv|recvfrom|poll|ppoll|wmemcpy|wmemmove|wmemset|wcscpy'
FORTIFIABLE+='|wcsncpy|wcscat|wcsncat|swprintf|fwprintf|wprintf|mbstowcs|wcstombs|wcrtomb|fdelt'
FORTIFIABLE+='|explicit_bzero|syslog|vsyslog|longjmp|obstack_printf|obstack_vprintf'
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
  # As lintian judges it: a file that calls a function with a fortified variant must call some
  # fortified variant (the compiler keeps the plain call where it cannot know a buffer's size).
  judged=$imports
  for unsized in "${unsized_copies[@]}"; do
    if [ "$unsized" = "$file" ]; then
      judged=$(grep -Ev '^(memcpy|memmove|memset)(@|$)' <<<"$imports")
    fi
  done
  if [ "$fortify" -eq 1 ] && grep -Eq "^($FORTIFIABLE)(@|$)" <<<"$judged"; then
    grep -Eq '^__[a-z0-9_]+_chk(@|$)' <<<"$imports"
    check FORTIFY "$file" $?
  fi
  grep -Eq '^__stack_chk_fail(@|$)' <<<"$imports"
  check STACK_PROTECTOR "$file" $?
done
exit "$failed"
