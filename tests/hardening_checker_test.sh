#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# hardening_test.sh must notice each protection missing: it checks small programs built with all
# the flags, and with one of them left out or turned off, and must name exactly that one. A
# library that copies only with memcpy into memory whose size the compiler cannot see has
# nothing to fortify (FORTIFY n/a), as lintian judges it.
# Usage: hardening_checker_test.sh path/to/hardening_test.sh [c_compiler]
set -euo pipefail
checker=$1
cc=${2:-cc}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/program.c" <<'C'
#include <stdio.h>
#include <string.h>
int main(int argc, char** argv) {
  char name[64];
  strncpy(name, argv[0], sizeof name - 1);
  name[sizeof name - 1] = 0;
  printf("%d %s\n", argc, name);
  return 0;
}
C
cat >"$work/library.c" <<'C'
#include <string.h>
struct context { unsigned char recent[40]; };
void keep(struct context* c, const unsigned char* taken, size_t n, void (*use)(unsigned char*)) {
  unsigned char scratch[16]; /* a local array: the stack protector guards this function */
  use(scratch);
  memcpy(c->recent, taken, n);
}
C
# shellcheck disable=SC2054  # commas inside the linker options, not between elements
hardened=(-O2 -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fPIE -pie
  -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
failed=0
# name | flags added after the hardened ones | the check that must fail (none: all pass)
while IFS='|' read -r name extra missing; do
  read -r -a flags <<<"$extra"
  "$cc" "${hardened[@]}" "${flags[@]}" "$work/program.c" -o "$work/$name"
  status=0
  report=$("$checker" "$work/$name") || status=$?
  got=$(awk '$2 == "MISSING" {print $1}' <<<"$report" | paste -sd ' ')
  want_status=1
  [ -n "$missing" ] || want_status=0
  if [ "$got" != "$missing" ] || [ "$status" -ne "$want_status" ]; then
    printf '%s: expected MISSING "%s" and status %d, got "%s" and %d:\n%s\n' \
      "$name" "$missing" "$want_status" "$got" "$status" "$report"
    failed=1
  else
    printf '%-22s %s\n' "$name" "${missing:-all ok}"
  fi
done <<'TABLE'
all-flags||
no-pie|-no-pie|PIE
no-relro|-Wl,-z,norelro|RELRO
lazy-binding|-Wl,-z,lazy|BIND_NOW
executable-stack|-Wl,-z,execstack|NOEXECSTACK
no-fortify|-U_FORTIFY_SOURCE|FORTIFY
no-stack-protector|-fno-stack-protector|STACK_PROTECTOR
TABLE

# Only the checked variant of a function on the list counts: a program whose fortified part
# only copies (__memcpy_chk) while an unfortified part calls read() is not fortified to lintian.
cat >"$work/copies.c" <<'C'
#include <string.h>
void copy_name(const char* name, size_t n, void (*use)(char*)) {
  char kept[32];
  memcpy(kept, name, n);
  use(kept);
}
C
cat >"$work/reads.c" <<'C'
#include <unistd.h>
#include <stdio.h>
void copy_name(const char* name, size_t n, void (*use)(char*));
static void show(char* s) { fputs(s, stdout); }
int main(void) {
  char line[32] = {0};
  ssize_t got = read(0, line, sizeof line - 1);
  copy_name(line, got > 0 ? (size_t)got : 0, show);
  return 0;
}
C
"$cc" "${hardened[@]}" -c "$work/copies.c" -o "$work/copies.o"
"$cc" "${hardened[@]}" -U_FORTIFY_SOURCE "$work/reads.c" "$work/copies.o" -o "$work/mixed"
status=0
report=$("$checker" "$work/mixed") || status=$?
if [ "$status" -ne 1 ] || ! grep -Eq '^FORTIFY +MISSING ' <<<"$report" ||
  ! nm -D --undefined-only "$work/mixed" | grep -q ' __memcpy_chk'; then
  printf 'only __memcpy_chk: expected it imported and FORTIFY MISSING, got %d:\n%s\n' "$status" "$report"
  failed=1
else
  printf '%-22s %s\n' only-memcpy-checked "FORTIFY"
fi

"$cc" "${hardened[@]/-pie/-shared}" -fPIC "$work/library.c" -o "$work/library.so"
status=0
report=$("$checker" "$work/library.so") || status=$?
if [ "$status" -ne 0 ] || ! grep -Eq '^FORTIFY +n/a ' <<<"$report" ||
  ! nm -D --undefined-only "$work/library.so" | grep -q ' memcpy'; then
  printf 'memcpy-only library: expected it to import memcpy, FORTIFY n/a and status 0, got %d:\n%s\n' "$status" "$report"
  failed=1
else
  printf '%-22s %s\n' memcpy-only-library "FORTIFY n/a"
fi
exit "$failed"
