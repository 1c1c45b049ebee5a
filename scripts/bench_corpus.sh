#!/usr/bin/env bash
# Builds the real-file benchmark inputs from files that every Debian machine of this kind has:
# English text, C source and an x86-64 binary, about 4 MB each, in bench/corpus/.
set -eu  # no pipefail: head ends each pipeline early on purpose
cd "$(dirname "$0")/.."
out=${1:-bench/corpus}
mkdir -p "$out"
size=$((4 << 20))

# English text: licences and package copyright notices.
cat /usr/share/common-licenses/* /usr/share/doc/*/copyright 2>/dev/null | head -c "$size" > "$out/text"
# C source: the system headers, in a fixed order.
find /usr/include -name '*.h' -type f | LC_ALL=C sort | xargs cat 2>/dev/null | head -c "$size" > "$out/csource"
# x86-64 machine code and data: shared libraries.
cat /usr/lib/x86_64-linux-gnu/libstdc++.so.6 /usr/lib/x86_64-linux-gnu/libc.so.6 | head -c "$size" > "$out/binary"
ls -l "$out"
