#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Computes the constants of morlen_compress_bound's proof (docs/library.md) and checks the
# formula against them: builds scripts/compress_bound.cpp and runs it (about 10 s, 200 MB).
# Arguments, if any, go to the program: KAPPA MU [MAX_ROUNDS], the proof's two weights.
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(mktemp -d)/compress_bound
trap 'rm -rf "$(dirname "$program")"' EXIT
"${CXX:-g++}" -std=c++20 -O2 -Wall -Wextra -o "$program" scripts/compress_bound.cpp
"$program" "$@"
