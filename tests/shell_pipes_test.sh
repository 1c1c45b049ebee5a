#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's pipelines from a Unix shell, the program run by its emulator (wine): standard input
# and output are then the shell's pipes and files, two handles of one Unix pipe being two objects
# to wine. The data must pass untouched and the result lines must stay out of it.
# Usage: shell_pipes_test.sh command words... (the emulator's, then the program)
set -euo pipefail
morlen=("$@")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
# Line ends, a lone CR, Ctrl-Z and random bytes: anything that a text mode would change.
{ printf 'line\nwindows line\r\nlone\rctrl-z\032end\n'; head -c 300000 /dev/urandom; } > data
size=$(stat -c %s data)
"${morlen[@]}" c data reference.m > /dev/null
stream_size=$(stat -c %s reference.m)
failures=0
check() {  # name, condition...
  local name=$1
  shift
  if "$@"; then echo "ok: $name"; else echo "FAIL: $name" >&2; failures=$((failures + 1)); fi
}
line() {  # the result line, any time: in, in size, out, out size
  printf '%s \\(%s bytes\\) -> %s \\(%s bytes\\) in [0-9]+\\.[0-9][0-9] s\\.\r?$' "$1" "$2" "$3" "$4"
}

cat data | "${morlen[@]}" c /dev/stdin /dev/stdout 2> c.err |
  "${morlen[@]}" d /dev/stdin /dev/stdout 2> d.err > back
check "a pipe through both passes restores the data" cmp -s data back
check "the compressing run's result line on standard error" \
  grep -Eq "^$(line /dev/stdin "$size" /dev/stdout "$stream_size")" c.err
check "the decompressing run's result line on standard error" \
  grep -Eq "^$(line /dev/stdin "$stream_size" /dev/stdout "$size")" d.err

"${morlen[@]}" c data /dev/stdout > to_file.m 2> to_file.err
check "standard output redirected to a file holds the stream alone" cmp -s reference.m to_file.m
check "with its result line on standard error" \
  grep -Eq "^$(line data "$size" /dev/stdout "$stream_size")" to_file.err

"${morlen[@]}" c data /dev/stdout 2>&1 | cat > mixed.m
check "standard output and error one pipe: the stream alone, no result line" cmp -s reference.m mixed.m
"${morlen[@]}" c data /dev/stderr 2>&1 | cat > mixed_error.m
check "the same through standard error" cmp -s reference.m mixed_error.m

"${morlen[@]}" d /dev/stdin back2 < reference.m > named.out
check "standard input redirected from a file" cmp -s data back2
check "a named output keeps the result line on standard output" \
  grep -Eq "^$(line /dev/stdin "$stream_size" back2 "$size")" named.out
# A closed standard input, and a reader that goes away: wine gives the program other Windows errors
# for these than Windows would (a handle that refuses every call, a pipe "not connected"), and
# they must read as elsewhere.
status=0
"${morlen[@]}" c /dev/stdin closed.m <&- > closed.out 2> closed.err || status=$?
check "a closed standard input fails with status 1" [ "$status" -eq 1 ]
check "saying Bad file descriptor" cmp -s closed.err <(printf '/dev/stdin: Bad file descriptor\r\n')
check "and leaving no output" [ ! -e closed.m ]
for mode in c d; do
  input=data
  [ "$mode" = d ] && input=reference.m
  # head takes one byte and goes; the stream is far larger than the pipe holds.
  set +e
  "${morlen[@]}" "$mode" "$input" /dev/stdout 2> gone.err | head -c 1 > /dev/null
  status=${PIPESTATUS[0]}
  set -e
  check "a reader that goes away ($mode): status 1" [ "$status" -eq 1 ]
  check "a reader that goes away ($mode): Broken pipe" \
    cmp -s gone.err <(printf '/dev/stdout: Broken pipe\r\n')
done
[ "$failures" -eq 0 ]
