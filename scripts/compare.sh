#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Regenerates docs/benchmarks.md and docs/benchmarks.png: builds morlen (Release), builds the corpus
# when bench/corpus/ lacks it, and runs morlen, gzip, bzip2, xz, zstd and lz4 over it.
#
#   scripts/compare.sh [runs]      (default 5 runs per measurement; takes a few minutes)
#
# CORE=n pins every run to core n (default 7): pick one that is idle.
#
# Needs the Debian packages gzip bzip2 xz-utils zstd lz4 python3-matplotlib.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for tool in gzip bzip2 xz zstd lz4; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
# Debian's matplotlib belongs to Debian's python3, which may not be the first on PATH.
python=
for candidate in /usr/bin/python3 python3; do
  if "$candidate" -c 'import matplotlib' 2>/dev/null; then
    python=$candidate
    break
  fi
done
[ -n "$python" ] || missing+=(python3-matplotlib)
if [ ${#missing[@]} -gt 0 ]; then
  echo "compare: missing ${missing[*]}; install with: apt-get install gzip bzip2 xz-utils zstd lz4 python3-matplotlib" >&2
  exit 1
fi

cmake --preset release >/dev/null
cmake --build --preset release --target morlen
[ -f bench/corpus/MANIFEST ] || ./scripts/make_corpus.sh >/dev/null
taskset -c "${CORE:-7}" "$python" scripts/compare.py build-release/morlen bench/corpus docs "${1:-5}"
echo "compare: wrote docs/benchmarks.md and docs/benchmarks.png"
