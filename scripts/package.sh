#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The packaging check: builds the Release tree and its .deb, runs lintian on the package (any tag,
# down to informational and pedantic, fails), checks the hardening of every ELF file in it, then
# installs it into a throw-away root with dpkg --root, runs the installed morlen there and removes
# the package again, checking that nothing of it is left behind.
# Usage: scripts/package.sh   (BUILD_DIR, default build; JOBS, default all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
for tool in lintian dpkg-deb dpkg-shlibdeps readelf file; do
  command -v "$tool" >/dev/null || {
    echo "package: $tool is missing (apt-get install -y lintian dpkg-dev binutils file)" >&2
    exit 1
  }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; echo "package: cpack failed" >&2; exit 1; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "package: expected one .deb, got ${#debs[@]}" >&2; exit 1; }
deb=${debs[0]}
echo "== $(basename "$deb")"
dpkg-deb -I "$deb"
dpkg-deb -c "$deb"

echo "== lintian --pedantic -E -I"
# lintian warns on standard error when it runs as root; the tags go to standard output.
tags=$(lintian --pedantic -E -I --fail-on error,warning,info,pedantic "$deb" 2>/dev/null) || {
  echo "$tags"
  echo "package: lintian failed" >&2
  exit 1
}
[ -z "$tags" ] || { echo "$tags"; echo "package: lintian printed tags" >&2; exit 1; }
echo "no tags"

echo "== hardening of every ELF file in the package"
dpkg-deb -x "$deb" "$work/contents"
mapfile -t elves < <(find "$work/contents" -type f -exec file {} + | awk -F: '/ELF/ {print $1}')
[ ${#elves[@]} -gt 0 ] || { echo "package: no ELF file in the package" >&2; exit 1; }
tests/hardening_test.sh "${elves[@]}" | sed "s|$work/contents||"

echo "== install, run and remove in a throw-away root"
root=$work/root
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
touch "$root/var/lib/dpkg/status"
# The throw-away root has no libc6 or libstdc++6 package; the binary runs on the host's.
dpkg --root="$root" --force-depends --force-not-root -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; echo "package: dpkg -i failed" >&2; exit 1; }
version=$(dpkg-deb -f "$deb" Version)
[ "$("$root/usr/bin/morlen" --version)" = "morlen $version" ] ||
  { echo "package: installed morlen --version is not $version" >&2; exit 1; }
for file in usr/share/man/man1/morlen.1.gz usr/share/bash-completion/completions/morlen \
  usr/share/doc/morlen/copyright usr/share/doc/morlen/changelog.gz; do
  [ -s "$root/$file" ] || { echo "package: /$file not installed" >&2; exit 1; }
done
head -c 300000 /dev/urandom >"$work/data"
"$root/usr/bin/morlen" c "$work/data" "$work/data.mln" >/dev/null
"$root/usr/bin/morlen" d "$work/data.mln" "$work/back" >/dev/null
cmp "$work/data" "$work/back"
echo "installed morlen $version: round trip ok"
dpkg --root="$root" --force-not-root -P morlen >/dev/null
left=$(find "$root" -mindepth 1 -path "$root/var" -prune -o -print)
[ -z "$left" ] || { echo "package: left behind after purge:"; echo "$left"; exit 1; } >&2
if dpkg --root="$root" -s morlen >/dev/null 2>&1; then
  echo "package: still registered after purge" >&2
  exit 1
fi
echo "removed: nothing left"
