#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Notes what the machine's system names are (type, device numbers, mode, owner, link text, and a
# regular file's size) before the command's tests, and compares them after: the tests run the
# command on such names, in a /dev of their own, and none of them may reach the machine's.
#   system_names_test.sh note FILE | compare FILE
set -euo pipefail
mode=$1
file=$2
names=(/dev/stdin /dev/stdout /dev/stderr /dev/fd /dev/null /dev/zero /dev/full /dev/random
  /dev/urandom /dev/tty /dev/ptmx)
describe() {
  local name
  for name in "${names[@]}"; do
    if [ -e "$name" ] || [ -L "$name" ]; then
      stat -c '%n %F %t:%T %a %u:%g %s %N' -- "$name"
    else
      echo "$name missing"
    fi
  done
}
case $mode in
  note) describe >"$file" ;;
  compare)
    if ! diff -u "$file" <(describe); then
      echo "FAIL: the machine's system names changed while the tests ran (above: before, after)"
      exit 1
    fi
    ;;
  *) echo "usage: $0 note|compare FILE" >&2; exit 2 ;;
esac
