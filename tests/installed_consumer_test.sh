#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix with `cmake --install` and builds a small C program
# against the installed tree only: once with pkg-config, once with find_package (shared and
# static). Each must run and print the expected lines.
# Usage: installed_consumer_test.sh build_dir consumer_source_dir [c_compiler [c_flags [emulator]]]
# (the build's C compiler and flags, so that a sanitizer build's library links; in a cross build
# the command that runs the target's programs)
set -euo pipefail
build=$1
consumer=$2
cc=${3:-cc}
read -r -a cflags <<<"${4:-}"
read -r -a emulator <<<"${5:-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

check() {
  local name=$1 got
  got=$("${emulator[@]}" "${@:2}")
  if [ "$got" != "$expected" ]; then
    printf '%s: unexpected output:\n%s\n' "$name" "$got" >&2
    exit 1
  fi
  printf '%s:\n%s\n' "$name" "$got"
}

pc_dir=$(dirname "$(find "$prefix" -name morlen.pc)")
export PKG_CONFIG_PATH=$pc_dir
libdir=$(pkg-config --variable=libdir morlen)
version=$(pkg-config --modversion morlen)
expected="libmorlen $version (header $version)
19 bytes -> 19 bytes -> 19 bytes: same
MORLEN_STREAM_END, stream of 19 bytes
nothing to do: MORLEN_NO_PROGRESS"
# shellcheck disable=SC2046  # pkg-config's words are meant to split
"$cc" "${cflags[@]}" -std=c99 -Wall -Wextra -Werror "$consumer/consumer.c" -o "$work/by_pkg_config" \
  $(pkg-config --cflags --libs morlen) -Wl,-rpath,"$libdir"
check "pkg-config" "$work/by_pkg_config"
# Linked now, its streaming calls record the current node, whose forms say MORLEN_NO_PROGRESS.
# (readelf's whole output first: grep -q would stop reading it, and pipefail fail the pipe.)
dynamic_symbols=$(readelf -W --dyn-syms "$work/by_pkg_config")
grep -q ' morlen_compress_stream@MORLEN_0\.2 ' <<<"$dynamic_symbols" || {
  echo "the program built with pkg-config does not bind morlen_compress_stream@MORLEN_0.2" >&2
  exit 1
}

# Under UBSan the library's C++ objects carry type data that refers to the C++ runtime, which a
# C program linking the static library does not bring; a plain build needs nothing of it.
runtime=()
[[ "${cflags[*]}" == *-fsanitize=* ]] && runtime=(-DCMAKE_C_STANDARD_LIBRARIES=-lstdc++)
cmake -S "$consumer" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="${cflags[*]} -Wall -Wextra -Werror" "${runtime[@]}" \
  >/dev/null
cmake --build "$work/build" >/dev/null
check "find_package, morlen::morlen" "$work/build/consumer_shared"
check "find_package, morlen::morlen_static" "$work/build/consumer_static"
# The shared one really uses the installed library, not another libmorlen.so.0 that the loader
# knows (a system's, in its cache): the program names the file that its morlen_version() is in.
# (The loader's own answer, ldd, cannot read a program of another target.)
library=$(find "$prefix" -name libmorlen.so.0)
loaded=$(MORLEN_CONSUMER_WHICH=1 "${emulator[@]}" "$work/build/consumer_shared")
if [ "$(realpath "$loaded")" != "$(realpath "$library")" ]; then
  echo "consumer_shared loads $loaded, not the installed $library" >&2
  exit 1
fi
echo "consumer_shared loads the installed $(basename "$(realpath "$library")")"
