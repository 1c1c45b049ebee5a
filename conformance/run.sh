#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs an implementation of the morlen format against the conformance vectors.
#
#   conformance/run.sh COMMAND [ARGUMENT...]
#
# For every vector in MANIFEST it runs `COMMAND... d STREAM OUT` and, for streams that an
# encoder made, `COMMAND... c INPUT OUT`, and compares the bytes written to OUT with the
# manifest's SHA-256 (messages, timing and exit status are not checked). Prints one line per
# failed check and then `N passed, M failed`; exits 0 only when nothing failed.
# Needs a POSIX shell, sha256sum and cmp; timeout(1), where present, ends a run after
# CONFORMANCE_TIMEOUT seconds (default 120): a decoder must end on every input.
set -u
if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGUMENT...]   (runs COMMAND... c|d INPUT OUTPUT)" >&2
  exit 2
fi
kit=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/morlen-conformance.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
limit=${CONFORMANCE_TIMEOUT:-120}
if command -v timeout >/dev/null 2>&1; then
  run() { timeout "$limit" "$@"; }
else
  run() { "$@"; }
fi

passed=0
failed=0
fail() {
  echo "FAIL $name: $*"
  failed=$((failed + 1))
}
hash_of() {
  if [ -f "$1" ]; then
    sha256sum <"$1" | cut -d ' ' -f 1
  else
    echo missing
  fi
}

while read -r name kind input_sha input_size stream_sha stream_size end what; do
  case $name in '' | '#'*) continue ;; esac
  stream=$kit/vectors/$name.mln
  input=$kit/vectors/$name.raw
  if [ "$(hash_of "$stream")" != "$stream_sha" ]; then
    fail "the kit's vectors/$name.mln is missing or damaged"
    continue
  fi
  if [ -f "$input" ] && [ "$(hash_of "$input")" != "$input_sha" ]; then
    fail "the kit's vectors/$name.raw is damaged"
    continue
  fi

  rm -f "$work/decoded" "$work/encoded"
  run "$@" d "$stream" "$work/decoded" </dev/null >/dev/null 2>&1
  decoded_ok=0
  if [ "$(hash_of "$work/decoded")" = "$input_sha" ]; then
    passed=$((passed + 1))
    decoded_ok=1
  elif [ -f "$input" ] && [ -f "$work/decoded" ]; then
    at=$(cmp "$input" "$work/decoded" 2>&1 | sed -n '1s/.*differ: \(byte [0-9]*\).*/at \1/p;1s/.*EOF on \([^ ]*\).*/\1 ends first/p')
    fail "d: the decoded bytes differ from vectors/$name.raw ($at; expected $input_size bytes)"
  elif [ -f "$work/decoded" ]; then
    fail "d: the decoded bytes differ (SHA-256 $(hash_of "$work/decoded"), expected $input_sha)"
  else
    fail "d: no output written"
  fi

  [ "$kind" = encoded ] || continue
  if [ ! -f "$input" ]; then
    # Not stored: the decoded bytes are the input, once their hash says so.
    if [ "$decoded_ok" -eq 0 ]; then
      fail "c: not run (its input is the stream's correct decoding, which d did not give)"
      continue
    fi
    input=$work/decoded
  fi
  run "$@" c "$input" "$work/encoded" </dev/null >/dev/null 2>&1
  if [ "$(hash_of "$work/encoded")" = "$stream_sha" ]; then
    passed=$((passed + 1))
  elif [ -f "$work/encoded" ]; then
    at=$(cmp "$stream" "$work/encoded" 2>&1 | sed -n '1s/.*differ: \(byte [0-9]*\).*/at \1/p;1s/.*EOF on \([^ ]*\).*/\1 ends first/p')
    fail "c: the stream differs from vectors/$name.mln ($at; expected $stream_size bytes)"
  else
    fail "c: no output written"
  fi
done <"$kit/MANIFEST"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
