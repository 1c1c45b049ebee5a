#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The layers as the build keeps them: for each target named, a file that includes what the target
# may see compiles with the target's own include directories, and each include across the layers
# fails for want of the header. The build, not a grep, refuses a wrong-way include; this test keeps
# the build's include paths from quietly growing.
# Usage: layers_test.sh C++-COMPILER TARGET:DIR1,DIR2,...:ALLOWED,...:REFUSED,... ...
#   (headers as they are written between the quotes of an #include)
set -euo pipefail
compiler=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

compile() {  # compile LOG HEADER... with the include flags in ${flags[@]}
  local log=$1
  shift
  : >"$work/probe.cpp"
  for header in "$@"; do
    printf '#include "%s"\n' "$header" >>"$work/probe.cpp"
  done
  # Preprocessed only, which is where a header is found or not; from a directory of its own, so
  # that a header can come only from the include path.
  "$compiler" -std=c++20 -E -o /dev/null "${flags[@]}" "$work/probe.cpp" >"$log" 2>&1
}

for layer in "$@"; do
  IFS=: read -r target dirs allowed refused <<<"$layer"
  flags=()
  IFS=, read -ra list <<<"$dirs"
  for dir in "${list[@]}"; do
    flags+=(-I "$dir")
  done
  IFS=, read -ra list <<<"$allowed"
  if ! compile "$work/log" "${list[@]}"; then
    echo "$target: cannot include what it may ($allowed):" >&2
    cat "$work/log" >&2
    failed=1
  fi
  IFS=, read -ra list <<<"$refused"
  for header in "${list[@]}"; do
    # For want of the header or of one it includes from a layer out of sight (coder_support.hpp
    # lies in support/, but includes the library's coder.hpp). gcc: "x.hpp: No such file or
    # directory"; clang: "'x.hpp' file not found".
    if compile "$work/log" "$header"; then
      echo "$target: includes \"$header\", which is not its to see" >&2
      failed=1
    elif ! grep -Eq "fatal error: .*(: No such file or directory|' file not found)" "$work/log"; then
      echo "$target: \"$header\" fails, but not for want of a header:" >&2
      cat "$work/log" >&2
      failed=1
    else
      echo "$target: \"$header\" refused"
    fi
  done
done
exit "$failed"
