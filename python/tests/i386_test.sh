#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The module's tests on a 32-bit CPython (sys.maxsize 2**31 - 1): Debian's i386 interpreter and
# its libraries, downloaded with apt-get download and unpacked into a work directory (not
# installed: libpython3.11:i386 is Multi-Arch: same and would have to match the host's version),
# the extension cross-built with i686-linux-gnu-gcc (scripts/cross.sh linux-i686 installs it), and
# pytest, Hypothesis and their kin taken from the host's /usr/lib/python3/dist-packages (pure
# Python). Needs the i386 architecture added (dpkg --add-architecture i386; apt-get update).
# Usage: python/tests/i386_test.sh [morlen binary for the command tests]   (WORK, default a
# temporary directory)
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
morlen=${1:-$source_dir/build/morlen}
work=${WORK:-$(mktemp -d)}
version=3.11
mkdir -p "$work/debs" "$work/module/morlen"
(cd "$work/debs" && apt-get download -q "python$version-minimal:i386" \
  "libpython$version-minimal:i386" "libpython$version-stdlib:i386" "libpython$version:i386" \
  "libpython$version-dev:i386" libsqlite3-0:i386 libuuid1:i386 libncursesw6:i386 \
  libtinfo6:i386 libreadline8:i386 libcrypt1:i386 libnsl2:i386 libtirpc3:i386 \
  libexpat1:i386 libffi8:i386 zlib1g:i386 libbz2-1.0:i386 liblzma5:i386 libssl3:i386 \
  libc6:i386 libgcc-s1:i386 >/dev/null)
for deb in "$work"/debs/*.deb; do
  dpkg-deb -x "$deb" "$work/root"
done
root=$work/root
cc=i686-linux-gnu-gcc
cxx=i686-linux-gnu-g++
objects=()
for source in src/lib/compressor.cpp src/lib/decompressor.cpp src/lib/one_shot.cpp; do
  object=$work/module/$(basename "$source" .cpp).o
  "$cxx" -std=c++20 -O2 -fPIC -fvisibility=hidden -fno-exceptions -fno-rtti \
    -DMORLEN_BUILDING_LIBRARY -Iinclude -Isrc -c "$source" -o "$object"
  objects+=("$object")
done
# Debian's Python.h includes <i386-linux-gnu/python3.11/pyconfig.h>: the unpacked /usr/include.
"$cc" -std=c11 -O2 -fPIC -fvisibility=hidden -Iinclude -I"$root/usr/include/python$version" \
  -I"$root/usr/include" -c python/_morlen.c -o "$work/module/_morlen.o"
"$cc" -shared -Wl,--exclude-libs,ALL "$work/module/_morlen.o" "${objects[@]}" \
  -o "$work/module/morlen/_morlen.cpython-${version/./}-i386-linux-gnu.so"
cp python/morlen/*.py python/morlen/*.pyi python/morlen/py.typed "$work/module/morlen/"
python32() {
  LD_LIBRARY_PATH=$root/lib/i386-linux-gnu:$root/usr/lib/i386-linux-gnu \
    PYTHONHOME=$root/usr PYTHONPATH=$work/module:/usr/lib/python3/dist-packages \
    "$root/lib/i386-linux-gnu/ld-linux.so.2" "$root/usr/bin/python$version" "$@"
}
python32 -c 'import struct, sys; assert struct.calcsize("P") == 4, "not 32-bit"; print("python", sys.version.split()[0], "sys.maxsize", sys.maxsize)'
# From the work directory, so that Hypothesis keeps its examples there, not in the source tree.
tests=$source_dir/python/tests
cd "$work"
MORLEN_BINARY=$morlen python32 -m pytest -q -p no:cacheprovider --rootdir "$tests" \
  "$tests"/test_file.py "$tests"/test_incremental.py "$tests"/test_one_shot.py \
  "$tests"/test_properties.py "$tests"/test_threads.py
