#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The inputs with the longest streams found, for the size bound's "worst inputs found"
# (docs/library.md): builds scripts/worst_inputs.cpp and runs its beam search with roll-outs.
# Without arguments, the published ones: 1,000 bytes at width 1024 (about 160 s; the input is
# tests/compress_bound_worst_inputs.hpp's) and 10^6 bytes at width 8 (about 22 minutes).
# Usage: scripts/worst_inputs.sh [LENGTH WIDTH DEPTH [hex]]
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(mktemp -d)/worst_inputs
trap 'rm -rf "$(dirname "$program")"' EXIT
"${CXX:-g++}" -std=c++20 -O2 -Wall -Wextra -Isupport -o "$program" scripts/worst_inputs.cpp
if [ $# -gt 0 ]; then
  "$program" "$@"
else
  "$program" 1000 1024 4
  "$program" 1000000 8 4
fi
