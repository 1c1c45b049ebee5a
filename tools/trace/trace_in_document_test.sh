#!/bin/sh
# SPDX-License-Identifier: MIT
# trace_in_document_test.sh MORLEN_TRACE DOCUMENT: the lines between `<!-- trace begin -->` and
# `<!-- trace end -->` in DOCUMENT (inside a code fence) are what MORLEN_TRACE prints.
# With --update, writes the program's output there instead.
set -eu
update=0
if [ "$1" = --update ]; then
  update=1
  shift
fi
trace=$1
document=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$trace" >"$work/trace"
sed -n '/^<!-- trace begin -->$/,/^<!-- trace end -->$/p' "$document" | sed '1,2d;$d' | sed '$d' \
  >"$work/document"
if [ "$update" -eq 1 ]; then
  {
    sed '/^<!-- trace begin -->$/,$d' "$document"
    echo '<!-- trace begin -->'
    echo '```'
    cat "$work/trace"
    echo '```'
    echo '<!-- trace end -->'
    sed '1,/^<!-- trace end -->$/d' "$document"
  } >"$work/updated"
  cp "$work/updated" "$document"
  exit 0
fi
if ! diff -u "$work/document" "$work/trace"; then
  echo "docs/format.md's worked example differs from what $trace prints (above, - document," \
    "+ program); rerun: $0 --update $trace $document" >&2
  exit 1
fi
