#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A Windows program must run with no DLL beside it: it may import only DLLs that come with
# Windows itself (KERNEL32.dll, msvcrt.dll), never the compiler's run-time (libstdc++-6.dll,
# libgcc_s_*.dll, libwinpthread-1.dll).
# Usage: self_contained_test.sh objdump program.exe...
set -euo pipefail
objdump=$1
shift
status=0
for program in "$@"; do
  imports=$("$objdump" -p "$program" | sed -n 's/^\s*DLL Name: //p' | sort -u)
  [ -n "$imports" ] || { echo "FAIL: $program: no imports read" >&2; status=1; }
  for dll in $imports; do
    case ${dll,,} in
      kernel32.dll | msvcrt.dll) echo "ok       $dll  $program" ;;
      *) echo "FOREIGN  $dll  $program" >&2; status=1 ;;
    esac
  done
done
exit "$status"
