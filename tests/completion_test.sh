#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion: the modes (or --help / --version) first, then two file names, then nothing.
# Usage: tests/completion_test.sh COMPLETION_FILE
set -uo pipefail
[ $# -eq 1 ] || { echo "usage: $0 COMPLETION_FILE" >&2; exit 2; }
# shellcheck source=/dev/null
source "$1"
complete -p morlen >/dev/null || { echo "FAIL: no completion registered for morlen"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir sub
touch notes.txt notes.txt.mln 'with space'

# The words of the command line, the last one being completed, and the expected candidates.
cases=(
  "morlen |c d"
  "morlen c|c"
  "morlen d|d"
  "morlen -|--help --version"
  "morlen --v|--version"
  "morlen c |notes.txt notes.txt.mln sub with space"
  "morlen c no|notes.txt notes.txt.mln"
  "morlen d notes.txt.mln wi|with space"
  "morlen d notes.txt.mln n|notes.txt notes.txt.mln"
  "morlen c notes.txt out |"
  "morlen --help |"
  "morlen --version |"
)
failed=0
for case in "${cases[@]}"; do
  line=${case%%|*}
  expected=${case#*|}
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _morlen morlen "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' ')
  got=${got# }
  if [ "$got" = "$expected" ]; then
    printf 'ok   [%s] -> [%s]\n' "$line" "$got"
  else
    printf 'FAIL [%s] -> [%s], expected [%s]\n' "$line" "$got" "$expected"
    failed=1
  fi
done
exit "$failed"
