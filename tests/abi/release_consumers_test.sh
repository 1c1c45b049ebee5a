#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Programs built against a released libmorlen run on this one and behave as they did on the
# release. tests/abi/0.1/ holds 0.1's morlen.h and programs written against it (streaming at many
# chunkings, garbage streams, error paths); they are linked as a 0.1 program was, against a
# library without symbol versions (a stub of 0.1's names, soname libmorlen.so.0), and run on
# LIBRARY_DIR's libmorlen.so.0. Each prints its runs, the runs that broke 0.1's contract and a
# digest of every call's status and positions; all of it must equal tests/abi/0.1/expected.txt,
# which 0.1's own library printed.
# Usage: release_consumers_test.sh LIBRARY_DIR [c_compiler [c_flags [emulator]]]
#        release_consumers_test.sh --release REVISION [--store]
# --release builds REVISION's shared library from git in a temporary directory and runs the
# programs on it (0.1.0 is commit f0f4144); with --store, what they print becomes expected.txt.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
release=$here/0.1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
store=0
if [ "${1:-}" = --release ]; then
  revision=$2
  [ "${3:-}" = --store ] && store=1
  mkdir "$work/source"
  (cd "$here/../.." && git archive "$revision") | tar -x -C "$work/source"
  cmake -S "$work/source" -B "$work/release" -DCMAKE_BUILD_TYPE=Release \
    -DMORLEN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$work/release" -j "${JOBS:-2}" --target morlen_shared >/dev/null
  library_dir=$work/release
  set -- "$library_dir"
fi
library_dir=$(cd "$1" && pwd)
cc=${2:-cc}
read -r -a cflags <<<"${3:-}"
read -r -a emulator <<<"${4:-}"
[ -e "$library_dir/libmorlen.so.0" ] || { echo "no libmorlen.so.0 in $library_dir" >&2; exit 1; }

# The stub: every function that 0.1's header declares, under its plain name.
mkdir "$work/stub"
sed -n 's/^MORLEN_API [^(]*\b\(morlen_[a-z0-9_]*\)(.*/void \1(void) {}/p' "$release/morlen.h" \
  >"$work/stub/stub.c"
[ "$(wc -l <"$work/stub/stub.c")" -eq 26 ] || { echo "0.1's header has 26 functions" >&2; exit 1; }
"$cc" "${cflags[@]}" -shared -fPIC -o "$work/stub/libmorlen.so.0" -Wl,-soname,libmorlen.so.0 \
  "$work/stub/stub.c"
ln -s libmorlen.so.0 "$work/stub/libmorlen.so"
got=$work/got.txt
status=0
for program in streaming garbage errors; do
  "$cc" "${cflags[@]}" -std=c99 -O1 -Wall -Wextra -Werror -I"$release" "$release/$program.c" \
    -o "$work/$program" -L"$work/stub" -lmorlen -Wl,-rpath,"$library_dir"
  versions=$(readelf -VW "$work/$program")
  if grep -q 'File: libmorlen' <<<"$versions"; then
    echo "$program: linked with symbol versions, unlike a 0.1 program" >&2
    exit 1
  fi
  LD_LIBRARY_PATH=$library_dir timeout 60 "${emulator[@]}" "$work/$program" >>"$got" || status=$?
done
if [ "$store" = 1 ]; then
  [ "$status" -eq 0 ] || { cat "$got"; echo "the programs failed on $revision" >&2; exit 1; }
  cp "$got" "$release/expected.txt"
  echo "stored $release/expected.txt:"
  cat "$got"
  exit 0
fi
if ! diff -u "$release/expected.txt" "$got"; then
  echo "programs built against libmorlen 0.1 behave otherwise on $library_dir/libmorlen.so.0" \
    "(above: - as on 0.1, + here)" >&2
  exit 1
fi
cat "$got"
echo "programs built against 0.1 behave on $library_dir/libmorlen.so.0 as on 0.1"
