#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shared library's ABI against the ones released. Its types against the last release's, kept
# in packaging/abi/ (abigail-tools): builds libmorlen.so with debugging data, describes it with
# abidw and compares it with abidiff. Fails on a change that breaks programs built against the
# release (a removed or changed function, a changed type); added functions are fine. After a
# release, store its ABI with `scripts/abi_check.sh --store`. The baseline is x86-64's: on other
# hosts that part is skipped. Its behaviour: programs built against 0.1 run on it as on 0.1
# (tests/abi/release_consumers_test.sh).
# Usage: scripts/abi_check.sh [--store]   (ABI_BUILD_DIR, default build-abi)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ABI_BUILD_DIR:-build-abi}
baseline=packaging/abi/libmorlen.so.0.x86_64.abi
for tool in abidw abidiff; do
  command -v "$tool" >/dev/null ||
    { echo "abi_check: $tool is missing (apt-get install -y abigail-tools)" >&2; exit 1; }
done
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DMORLEN_BUILD_TESTS=OFF -DMORLEN_HARDENING=OFF \
  >/dev/null
cmake --build "$build" -j "${JOBS:-2}" --target morlen_shared >/dev/null
library=$build/libmorlen.so.0
tests/abi/release_consumers_test.sh "$build"
if [ "$(uname -m)" != x86_64 ]; then
  echo "abi_check: the type baseline is x86-64's; abidiff skipped on $(uname -m)"
  exit 0
fi
# Only the types that the public header declares are ABI; the rest is the library's own.
abidw --no-corpus-path --headers-dir include "$library" --out-file "$build/libmorlen.abi"
if [ "${1:-}" = --store ]; then
  cp "$build/libmorlen.abi" "$baseline"
  echo "abi_check: stored $baseline"
  exit 0
fi

# Added functions left out, any difference abidiff reports (status 4: a changed function or
# type; 8: a removed one; 1, 2: its own errors) fails.
status=0
abidiff --no-added-syms --suppressions packaging/abi/suppressions.abignore "$baseline" \
  "$build/libmorlen.abi" >"$build/abidiff.txt" || status=$?
if [ "$status" -ne 0 ]; then
  cat "$build/abidiff.txt"
  echo "abi_check: libmorlen's ABI differs from $baseline (abidiff status $status)" >&2
  exit 1
fi
echo "abi_check: compatible with $baseline"
