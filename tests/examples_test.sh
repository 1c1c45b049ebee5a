#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The example programs on real data: their streams are the command's, they restore the input,
# and the streaming example's line about the stream's end is exact.
# Usage: examples_test.sh morlen one_shot streaming
set -euo pipefail
morlen=$1
one_shot=$2
streaming=$3
version=$("$morlen" --version)
version=${version#morlen }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
expect() {  # expect NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf '%s:\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3" >&2
    failures=$((failures + 1))
  fi
}

seq 1 20000 >numbers  # 108894 bytes
: >empty
for input in numbers empty; do
  "$morlen" c "$input" "$input.command" >/dev/null
  status=0
  "$streaming" c <"$input" >"$input.streaming" 2>err || status=$?
  expect "streaming c $input: status, stderr" "0," "$status,$(cat err)"
  expect "streaming c $input: the command's stream" "" "$(cmp "$input.command" "$input.streaming" 2>&1)"
  status=0
  "$one_shot" <"$input" >"$input.one_shot" 2>err || status=$?
  size=$(stat -c %s "$input")
  stream=$(stat -c %s "$input.command")
  expect "one_shot $input: status, stderr" \
    "0,one_shot: $size bytes -> $stream bytes (libmorlen $version)" "$status,$(cat err)"
  expect "one_shot $input: the command's stream" "" "$(cmp "$input.command" "$input.one_shot" 2>&1)"
  status=0
  "$streaming" d <"$input.command" >"$input.back" 2>err || status=$?
  expect "streaming d $input: status, stderr" "0," "$status,$(cat err)"
  expect "streaming d $input: the input back" "" "$(cmp "$input" "$input.back" 2>&1)"
done

# Two streams joined: the first decodes, and the line counts the second's bytes.
stream=$(stat -c %s numbers.command)
cat numbers.command numbers.command >joined
status=0
"$streaming" d <joined >joined.back 2>err || status=$?
expect "joined: status, stderr" \
  "0,streaming: the stream ended $stream bytes before the end of the input" "$status,$(cat err)"
expect "joined: the first stream's data" "" "$(cmp numbers joined.back 2>&1)"

# Cut in half: the end flag comes from the zero pad.
head -c $((stream / 2)) numbers.command >cut
status=0
"$streaming" d <cut >/dev/null 2>err || status=$?
expect "cut: status, stderr" "0,streaming: the input ends before the stream does" \
  "$status,$(cat err)"

[ "$failures" -eq 0 ] || exit 1
echo "examples: all as expected"
