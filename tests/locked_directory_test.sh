#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one test of a Windows test program, under a console (console_test.sh), with
# MORLEN_LOCKED_DIRECTORY naming a directory that refuses new files but holds a writable one,
# `victim`: morlen must write that file in place. The directory is made immutable (chattr +i),
# which needs root and a file system that has the attribute; without them the test is skipped
# (status 77).
# Usage: locked_directory_test.sh console_test.sh test_program filter emulator...
set -euo pipefail
console_test=$1
shift
# In the working directory, by a relative name: a Unix absolute name means nothing to the program.
dir=$(mktemp -d -p . locked-XXXXXX)
cleanup() {
  chattr -i "$dir" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
: >"$dir/victim"
if ! chattr +i "$dir" 2>/dev/null; then
  echo "skipped: cannot make a directory immutable here (chattr +i needs root and ext4 or alike)"
  exit 77
fi
MORLEN_LOCKED_DIRECTORY=${dir#./} "$console_test" "$@"
