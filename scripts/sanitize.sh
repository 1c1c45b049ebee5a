#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite twice more: built with AddressSanitizer + UndefinedBehaviorSanitizer
# (clang, every finding fatal), then under valgrind memcheck (errors and definite leaks fail the
# run). The CLI tests run the real binary as a child, so it is checked too: with the sanitizers
# it is built with them, and valgrind follows into it (--trace-children; not through the bash
# pipelines of the pipe tests, whose tools are not traced). The `long` test is left to
# scripts/check.sh. VALGRIND_EXCLUDE (a ctest -E regex) can leave slow tests out of that run.
# Usage: scripts/sanitize.sh [asan|valgrind]   (both by default)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-2}
what=${1:-all}

if [ "$what" = all ] || [ "$what" = asan ]; then
  build=${ASAN_BUILD_DIR:-build-asan}
  flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  # The decoder's portable select instead of its asm block: the sanitizers see no more of the asm
  # than of its operands, and so the plain form gets a full test run too; the regular and the
  # valgrind runs test the asm.
  flags+=" -DMORLEN_PORTABLE_CODER"
  # C too: the library links as C, and the C examples and consumers run it. The Python module
  # as well, in an interpreter that gets the sanitizers' runtime preloaded.
  # Without NDEBUG, so that the library's assertions of its invariants are checked too.
  cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g" \
    -DMORLEN_BUILD_PYTHON=ON -DPython3_EXECUTABLE="${PYTHON:-/usr/bin/python3}" \
    -DMORLEN_PYTHON_TEST_PRELOAD="$(clang -print-file-name=libclang_rt.asan-x86_64.so)" >/dev/null
  cmake --build "$build" -j "$jobs"
  # A finding aborts the process; in a child morlen that shows as status 134 and fails its test.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1 \
    ctest --test-dir "$build" -j "$jobs" -LE long --output-on-failure
fi

if [ "$what" = all ] || [ "$what" = valgrind ]; then
  build=${VALGRIND_BUILD_DIR:-build-valgrind}
  # Only definite leaks are errors: a run that fails ends with _Exit and leaves its work memory
  # and context allocated, as a process that exits may, and memcheck reports them as reachable.
  # --vgdb=no: no gdbserver, so no /tmp/vgdb-pipe-* files left behind by each traced process.
  valgrind="valgrind;--quiet;--vgdb=no;--error-exitcode=99;--leak-check=full"
  valgrind+=";--show-leak-kinds=definite"
  valgrind+=";--errors-for-leak-kinds=definite;--trace-children=yes"
  valgrind+=";--trace-children-skip=/bin/*,/usr/bin/*"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$valgrind" >/dev/null
  cmake --build "$build" -j "$jobs"
  exclude=${VALGRIND_EXCLUDE:-}
  ctest --test-dir "$build" -j "$jobs" -LE long ${exclude:+-E "$exclude"} --output-on-failure
fi
