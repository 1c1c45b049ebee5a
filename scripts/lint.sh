#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lint: fails on a tracked source, script or CMake file without an SPDX licence line near its
# top, on an include by a relative path (which the layers' include paths cannot refuse), on a
# formatting diff (clang-format), on any warning from g++ or clang++, and on any clang-tidy
# finding in src/ and python/. Build trees: build-lint-gcc/ and build-lint-clang/.
#
#   scripts/lint.sh      (JOBS=n sets the build parallelism, default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

for tool in clang-format clang-tidy clang++ g++; do
  command -v "$tool" >/dev/null || { echo "lint: $tool is missing" >&2; exit 1; }
done

step() { printf 'lint: %s\n' "$*"; }

step "SPDX-License-Identifier"
# C++ and its templates, shell, Python and CMake files, the CI script and the manual pages.
missing=0
while IFS= read -r file; do
  if ! head -n 5 "$file" | grep -q 'SPDX-License-Identifier: MIT'; then
    echo "$file: no SPDX-License-Identifier: MIT in its first 5 lines" >&2
    missing=1
  fi
done < <(git ls-files -- '*.cpp' '*.hpp' '*.h' '*.cc' '*.hpp.in' '*.sh' '*.py' '*.cmake' '*.bash' \
  '*CMakeLists.txt' '.ci/run' 'man/*.in' | grep -v '^fuzz/corpus/')
[ "$missing" -eq 0 ] || exit 1

step "layers"
# The include paths keep the layers (each target sees its own directory and those below it;
# tests/layers_test.sh checks them). What they cannot refuse is a path relative to the file,
# "../lib/coder.hpp", which the compiler finds beside the file before it looks on the path.
if git grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"\.\.?/' -- '*.cpp' '*.hpp' '*.h' '*.c' \
  '*.cc'; then
  echo "lint: an include through a relative path (above) passes by the layers; name the header" >&2
  exit 1
fi

step "clang-format"
dirs=()
for dir in src include support tests bench fuzz examples tools python; do
  [ -d "$dir" ] && dirs+=("$dir")
done
# Generated data (bench/corpus/ holds a 4 MiB c-headers.h, fuzz/ may hold corpora) is not source.
mapfile -t sources < <(find "${dirs[@]}" \( -name corpus -o -name artifacts \) -prune -o -type f \
  \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' -o -name '*.cc' \) -print | LC_ALL=C sort)
clang-format --dry-run --Werror "${sources[@]}"

for build in gcc:g++:gcc clang:clang++:clang; do
  compiler=${build#*:}
  c_compiler=${compiler#*:}
  compiler=${compiler%:*}
  dir=build-lint-${build%%:*}
  step "$compiler -Werror ($dir)"
  cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_C_COMPILER="$c_compiler" \
    -DCMAKE_BUILD_TYPE=Release \
    -DMORLEN_WARNINGS_AS_ERRORS=ON -DMORLEN_BUILD_TESTS=ON -DMORLEN_BUILD_BENCHMARKS=ON \
    -DMORLEN_BUILD_PYTHON=ON -DPython3_EXECUTABLE="${PYTHON:-/usr/bin/python3}" >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
done

step "clang-tidy"
find src python -type f \( -name '*.cpp' -o -name '*.c' \) ! -name '*_windows.cpp' ! -name 'windows_*.cpp' |
  LC_ALL=C sort |
  xargs -P "$jobs" -n 1 clang-tidy -p build-lint-clang --quiet 2> >(grep -v 'warnings generated' >&2)
# The Windows sources, for mingw-w64 (its headers and C++ library: g++-mingw-w64-x86-64-posix).
mingw=/usr/x86_64-w64-mingw32/include
mingw_cxx=$(ls -d /usr/lib/gcc/x86_64-w64-mingw32/*-posix/include/c++ 2>/dev/null | tail -n 1)
[ -d "$mingw" ] && [ -n "$mingw_cxx" ] || { echo "lint: the mingw-w64 headers are missing" >&2; exit 1; }
find src -type f \( -name '*_windows.cpp' -o -name 'windows_*.cpp' \) | LC_ALL=C sort |
  xargs -P "$jobs" -I{} clang-tidy --quiet {} -- --target=x86_64-w64-mingw32 -std=c++20 -Isrc/cli -Iinclude \
    -isystem "$mingw_cxx" -isystem "$mingw_cxx/x86_64-w64-mingw32" -isystem "$mingw" \
    2> >(grep -v 'warnings generated' >&2)
step "clean"
