#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmark corpus in bench/corpus/ (git-ignored) from files of this machine's Debian
# packages plus seeded synthetic data. The same packages give the same files; MANIFEST lists where
# each file came from and its SHA-256, so two corpora can be compared.
#
#   scripts/make_corpus.sh [output_dir]      CORPUS_MIB=4 sets the size of each file in MiB
# No pipefail: the producers below die of SIGPIPE once head has its bytes, which is expected.
set -eu
cd "$(dirname "$0")/.."
out=${1:-bench/corpus}
size=$(( ${CORPUS_MIB:-4} * 1024 * 1024 ))
export LC_ALL=C  # sorted file lists must not depend on the locale
mkdir -p "$out"
manifest="$out/MANIFEST"
: >"$manifest"

# Writes the first $size bytes of standard input to $out/$1 and notes the source in MANIFEST.
take() {
  local name=$1 source=$2
  head -c "$size" >"$out/$name"
  [ -s "$out/$name" ] || { echo "make_corpus: nothing for $name ($source)" >&2; exit 1; }
  echo "$name: $source" >>"$manifest"
}

# The first existing file of a list of candidates.
first_of() {
  for candidate in "$@"; do
    if [ -f "$candidate" ]; then
      echo "$candidate"
      return
    fi
  done
  echo "make_corpus: none of $* exists" >&2
  exit 1
}

# English prose: the common licence texts, then the packages' copyright files.
{ cat /usr/share/common-licenses/*; find /usr/share/doc -name copyright -type f | sort | xargs cat; } 2>/dev/null |
  take english.txt "/usr/share/common-licenses/*, /usr/share/doc/*/copyright"

# roff source: section 1 manual pages, decompressed.
find /usr/share/man/man1 -name '*.gz' -type f | sort | xargs zcat -f 2>/dev/null |
  take manpages.roff "/usr/share/man/man1/*.gz, decompressed"

# C source: the C headers (C++ library headers left out).
find /usr/include -name '*.h' -type f -not -path '*/c++/*' | sort | xargs cat 2>/dev/null |
  take c-headers.h "/usr/include/**/*.h without c++/"

# x86-64 machine code: the C library (whole, it is under 4 MiB) and a large executable.
lib=$(first_of /usr/lib/x86_64-linux-gnu/libc.so.6 /lib/x86_64-linux-gnu/libc.so.6)
take libc.so.6 "$lib" <"$lib"
exe=$(first_of /usr/bin/cmake /usr/bin/gdb /usr/bin/perl)
take executable.bin "$exe" <"$exe"

# Binary data that is not code: ICU's tables, else a font.
data=$(first_of /usr/lib/x86_64-linux-gnu/libicudata.so.72 \
  /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/lib/locale/C.utf8/LC_CTYPE)
take binary-data.bin "$data" <"$data"

# Synthetic data, seeded: zeros, uniform bytes, and a skewed stationary source (a geometric
# distribution, P(k) proportional to 0.8^k, whose order-0 entropy is about 3.6 bits per byte).
head -c "$size" /dev/zero | take zeros.bin "zeros"
python3 - "$size" "$out" <<'PY'
import random, sys
size, out = int(sys.argv[1]), sys.argv[2]
with open(f"{out}/uniform.bin", "wb") as f:
    f.write(random.Random(1).randbytes(size))
weights = [0.8 ** k for k in range(256)]
with open(f"{out}/skewed.bin", "wb") as f:
    f.write(bytes(random.Random(2).choices(range(256), weights=weights, k=size)))
PY
echo "uniform.bin: seeded uniform random bytes (Python random, seed 1)" >>"$manifest"
echo "skewed.bin: seeded geometric bytes, P(k) ~ 0.8^k (Python random, seed 2)" >>"$manifest"

(cd "$out" && sha256sum $(cut -d: -f1 MANIFEST)) >>"$manifest"
cat "$manifest"
