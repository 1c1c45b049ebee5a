#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the package with `pip install --no-build-isolation` from (a copy of) the source tree
# into a new virtual environment (no package index: --no-index), then runs the one-shot and file
# tests against the installed copy.
#   pip_install_test.sh PYTHON SOURCE_DIR
set -euo pipefail
python=$1
source_dir=$2
venv=$(mktemp -d)
tree=$(mktemp -d)
trap 'rm -rf "$venv" "$tree"' EXIT
# From a copy of what the package is built from: setuptools writes its build tree and egg-info
# into the directory it builds, and the test leaves the source tree as it found it.
mkdir -p "$tree/docs"
cp -r "$source_dir"/{setup.py,pyproject.toml,LICENSE,include,src,python} "$tree/"
cp "$source_dir/docs/python.md" "$tree/docs/"
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/pip" install -q --no-build-isolation --no-deps --no-index "$tree"
cd "$venv"
unset PYTHONPATH
location=$("$venv/bin/python" -c 'import morlen; print(morlen.__file__)')
case $location in
  "$venv"/*) ;;
  *) echo "imported $location, not the installed package" >&2; exit 1 ;;
esac
"$venv/bin/python" -m pytest -q -p no:cacheprovider "$source_dir/python/tests/test_one_shot.py" \
  "$source_dir/python/tests/test_file.py"
