#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The target's morlen against the host's on a corpus of real files (scripts/make_corpus.sh, 1 MiB
# each): the streams must be identical byte for byte, and the target must restore the files from
# the host's streams.
# Usage: same_streams_test.sh make_corpus.sh host_morlen target_morlen [command words...]
set -euo pipefail
make_corpus=$1
host=$2
shift 2
target=("$@")  # the emulator's words, then the target's binary
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

CORPUS_MIB=1 "$make_corpus" "$dir/corpus" >/dev/null
failures=0
files=0
for file in "$dir"/corpus/*; do
  [ "$(basename "$file")" = MANIFEST ] && continue
  name=$(basename "$file")
  "$host" c "$file" "$dir/$name.host.m" >/dev/null
  "${target[@]}" c "$file" "$dir/$name.target.m" >/dev/null
  "${target[@]}" d "$dir/$name.host.m" "$dir/$name.back" >/dev/null
  if ! cmp -s "$dir/$name.host.m" "$dir/$name.target.m"; then
    echo "FAIL: $name: the target's stream differs from the host's" >&2
    failures=$((failures + 1))
  elif ! cmp -s "$file" "$dir/$name.back"; then
    echo "FAIL: $name: the target does not restore the host's stream" >&2
    failures=$((failures + 1))
  else
    echo "same: $name ($(stat -c %s "$dir/$name.host.m") bytes)"
  fi
  files=$((files + 1))
done
echo "$((files - failures)) passed, $failures failed"
[ "$files" -gt 0 ] && [ "$failures" -eq 0 ]
