#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Streams more than 4.5 GiB through `morlen c` and `morlen d`, pipes at both ends, checks that the
# bytes come back exactly, that the result lines give the 64-bit byte counts, and that the peak
# memory of each process stays near its two work buffers (it must not grow with the input).
# Usage: long_stream_test.sh morlen pattern_stream [bytes]
set -euo pipefail
morlen=$1
pattern=$2
size=${3:-$((4608 * 1024 * 1024 + 12345))}  # 4.5 GiB and a bit, not a multiple of the window
max_rss_kib=16384
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

start=$(date +%s)
"$pattern" write "$size" |
  /usr/bin/time -f %M -o "$dir/c.rss" "$morlen" c /dev/stdin /dev/stdout 2>"$dir/c.err" |
  /usr/bin/time -f %M -o "$dir/d.rss" "$morlen" d /dev/stdin /dev/stdout 2>"$dir/d.err" |
  "$pattern" check "$size"
echo "$size bytes through compression and decompression in $(($(date +%s) - start)) s"
cat "$dir/c.err" "$dir/d.err"
echo "peak resident memory: compress $(cat "$dir/c.rss") KiB, decompress $(cat "$dir/d.rss") KiB"

time_re='in [0-9]+\.[0-9][0-9] s\.'
stream=$(sed -nE "s|^/dev/stdin \\($size bytes\\) -> /dev/stdout \\(([0-9]+) bytes\\) $time_re\$|\\1|p" "$dir/c.err")
if [ -z "$stream" ]; then
  echo "FAIL: compression result line: $(cat "$dir/c.err")" >&2
  exit 1
fi
if ! grep -qE "^/dev/stdin \\($stream bytes\\) -> /dev/stdout \\($size bytes\\) $time_re\$" "$dir/d.err"; then
  echo "FAIL: decompression result line: $(cat "$dir/d.err")" >&2
  exit 1
fi
for pass in c d; do
  if [ "$(cat "$dir/$pass.rss")" -gt "$max_rss_kib" ]; then
    echo "FAIL: morlen $pass used more than $max_rss_kib KiB" >&2
    exit 1
  fi
done
