#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds js/morlen.wasm from the library's sources (the list in CMakeLists.txt) and js/src/glue.c
# with clang's wasm32 target, wasi-libc for malloc and memcpy, and the C++ headers of libc++ for
# wasm32 (Debian: clang lld wasi-libc libc++-14-dev-wasm32). The module imports nothing.
#   js/build.sh [output.wasm]
set -euo pipefail
cd "$(dirname "$0")/.."
output=${1:-js/morlen.wasm}
clang=${CLANG:-clang-14}
objects=$(mktemp -d)
trap 'rm -rf "$objects"' EXIT

# The coder's portable form: the x86-64 asm has no place here. The library's sources are those of
# the native build, so a file added there is built here too. NDEBUG as in a release build: an
# assertion would bring in wasi-libc's stderr, which a module that imports nothing cannot have.
flags=(--target=wasm32-wasi -O2 -DNDEBUG -Wall -Wextra -Werror -DMORLEN_PORTABLE_CODER
       -DMORLEN_BUILDING_LIBRARY -Iinclude -Isrc/lib -ffile-prefix-map="$PWD"=.)
sources=$(sed -n '/^set(MORLEN_LIBRARY_SOURCES/{s/^set(MORLEN_LIBRARY_SOURCES //;s/)$//;p}' CMakeLists.txt)
[ -n "$sources" ] || { echo "build.sh: no MORLEN_LIBRARY_SOURCES in CMakeLists.txt" >&2; exit 1; }
for source in $sources; do
  "$clang" "${flags[@]}" -xc++ -std=c++20 -fno-exceptions -fno-rtti -c "$source" \
    -o "$objects/$(basename "$source").o"
done
"$clang" "${flags[@]}" -std=c11 -c js/src/glue.c -o "$objects/glue.o"

# Exported: the glue's calls (marked in glue.c) and these of the library.
exports=(morlen_version morlen_error_name morlen_error_describe morlen_compressor_create
         morlen_compressor_free morlen_decompressor_create morlen_decompressor_free)
"$clang" --target=wasm32-wasi -nostdlib -Wl,--no-entry -Wl,--strip-all -Wl,-z,stack-size=65536 \
  "${exports[@]/#/-Wl,--export=}" -o "$objects/morlen.wasm" "$objects"/*.o -lc
# Renamed into place at once: tests running beside a build load whole modules.
cp "$objects/morlen.wasm" "$output.$$" && mv "$output.$$" "$output"
echo "build.sh: $output, $(stat -c %s "$output") bytes" >&2
