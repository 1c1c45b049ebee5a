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
# Needs a POSIX shell, sha256sum and cmp. Each check runs under three limits, so that a command
# that hangs or runs away fails its check instead of stalling the kit or filling the disk:
#   CONFORMANCE_TIMEOUT  seconds (default: 10, plus 10 for each MiB the check reads and writes)
#   CONFORMANCE_MEMORY   MiB of data memory, ulimit -d (default 1024)
#   CONFORMANCE_OUTPUT   MiB the command may write to a file, ulimit -f (default 64)
# Each also takes `unlimited`. CONFORMANCE_VECTORS, a list of names, runs only those vectors.
set -u
if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGUMENT...]   (runs COMMAND... c|d INPUT OUTPUT)" >&2
  exit 2
fi
kit=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/morlen-conformance.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
memory=${CONFORMANCE_MEMORY:-1024}
output=${CONFORMANCE_OUTPUT:-64}
only=${CONFORMANCE_VECTORS:-}
# ulimit -f counts 512-byte blocks, as POSIX says, except in bash outside its POSIX mode.
block=512
if [ -n "${BASH_VERSION:-}" ] && ! shopt -oq posix; then
  block=1024
fi
if [ "$output" = unlimited ]; then
  file_blocks=unlimited
else
  file_blocks=$((output * 1048576 / block))
fi
if command -v timeout >/dev/null 2>&1 && timeout -k 1 5 true 2>/dev/null; then
  have_timeout=1
else
  have_timeout=0
fi

# run SECONDS COMMAND...: the command under the limits; its status in $status (124 or more
# than 128 when a limit stopped it). The shell's own words on a child that a signal ended go to
# /dev/null with the command's.
run() {
  seconds=$1
  shift
  {
    (
      if [ "$memory" != unlimited ]; then
        ulimit -d $((memory * 1024)) 2>/dev/null || ulimit -v $((memory * 1024)) 2>/dev/null
      fi
      ulimit -f "$file_blocks"
      if [ "$seconds" = unlimited ]; then
        exec "$@"
      elif [ "$have_timeout" -eq 1 ]; then
        exec timeout -k 2 "$seconds" "$@"
      fi
      # No timeout(1): a watchdog kills the command (its sleep, left behind, ends by itself).
      "$@" &
      child=$!
      (sleep "$seconds" && kill -KILL "$child") >/dev/null 2>&1 &
      watchdog=$!
      wait "$child"
      code=$?
      kill "$watchdog"
      exit "$code"
    ) </dev/null >/dev/null 2>&1
    status=$?
  } 2>/dev/null
}

# seconds_for BYTES: the check's time limit.
seconds_for() {
  if [ -n "${CONFORMANCE_TIMEOUT:-}" ]; then
    echo "$CONFORMANCE_TIMEOUT"
  else
    echo $((10 + 10 * (($1 + 1048575) / 1048576)))
  fi
}

# why SECONDS: what stopped the last run, if a limit did.
why() {
  case $status in
    124 | 137) echo " (stopped at the time limit, $1 s)" ;;
    153) echo " (stopped at the output limit, $output MiB)" ;;
    0) ;;
    *) echo " (exit status $status)" ;;
  esac
}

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
  if [ -n "$only" ]; then
    case " $only " in *" $name "*) ;; *) continue ;; esac
  fi
  seconds=$(seconds_for $((input_size + stream_size)))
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
  run "$seconds" "$@" d "$stream" "$work/decoded"
  decoded_ok=0
  if [ "$(hash_of "$work/decoded")" = "$input_sha" ]; then
    passed=$((passed + 1))
    decoded_ok=1
  elif [ -f "$input" ] && [ -f "$work/decoded" ]; then
    at=$(cmp "$input" "$work/decoded" 2>&1 | sed -n '1s/.*differ: \(byte [0-9]*\).*/at \1/p;1s/.*EOF on \([^ ]*\).*/\1 ends first/p')
    fail "d: the decoded bytes differ from vectors/$name.raw ($at; expected $input_size bytes)$(why "$seconds")"
  elif [ -f "$work/decoded" ]; then
    fail "d: the decoded bytes differ (SHA-256 $(hash_of "$work/decoded"), expected $input_sha)$(why "$seconds")"
  else
    fail "d: no output written$(why "$seconds")"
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
  run "$seconds" "$@" c "$input" "$work/encoded"
  if [ "$(hash_of "$work/encoded")" = "$stream_sha" ]; then
    passed=$((passed + 1))
  elif [ -f "$work/encoded" ]; then
    at=$(cmp "$stream" "$work/encoded" 2>&1 | sed -n '1s/.*differ: \(byte [0-9]*\).*/at \1/p;1s/.*EOF on \([^ ]*\).*/\1 ends first/p')
    fail "c: the stream differs from vectors/$name.mln ($at; expected $stream_size bytes)$(why "$seconds")"
  else
    fail "c: no output written$(why "$seconds")"
  fi
done <"$kit/MANIFEST"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
