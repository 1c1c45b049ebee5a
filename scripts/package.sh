#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The packaging check: builds a Release tree configured as a Debian package build is (prefix /usr,
# the multiarch library directory, no tests) and its three .debs (morlen, libmorlen0,
# libmorlen-dev); runs lintian on them together, as on an upload (any tag, down to informational
# and pedantic, fails); checks libmorlen0's symbols file against the library, the packages'
# dependencies on each other, what a program built against them depends on (dpkg-shlibdeps) and
# the hardening of every ELF file in them. Then it installs all three into a throw-away root with
# dpkg --root, builds a C program against the installed libmorlen-dev (pkg-config and
# find_package), runs it and the installed morlen, and removes the packages again, checking that
# nothing of them is left behind.
# Usage: scripts/package.sh   (PACKAGE_BUILD_DIR, default build-package; JOBS, default all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PACKAGE_BUILD_DIR:-build-package}
jobs=${JOBS:-$(nproc)}
for tool in lintian dpkg-deb dpkg-shlibdeps dpkg-gensymbols dpkg-architecture readelf file \
  pkg-config cc; do
  command -v "$tool" >/dev/null || {
    echo "package: $tool is missing (apt-get install -y lintian dpkg-dev binutils file pkgconf gcc)" >&2
    exit 1
  }
done
fail() {
  echo "package: $*" >&2
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=lib/$multiarch
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORLEN_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="$libdir" >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
packages=(morlen libmorlen0 libmorlen-dev)
version=$(dpkg-deb -f "$work"/out/morlen_*.deb Version)
debs=()
for package in "${packages[@]}"; do
  deb=$(echo "$work/out/${package}_${version}_"*.deb)
  [ -f "$deb" ] || fail "no .deb for $package"
  debs+=("$deb")
done
[ "$(find "$work/out" -maxdepth 1 -name '*.deb' | wc -l)" -eq ${#packages[@]} ] ||
  fail "cpack made other packages than ${packages[*]}"
for deb in "${debs[@]}"; do
  echo "== $(basename "$deb")"
  dpkg-deb -I "$deb"
  dpkg-deb -c "$deb"
done

echo "== lintian --pedantic -E -I, the three packages together"
# lintian warns on standard error when it runs as root; the tags go to standard output. Together,
# lintian sees that libmorlen-dev's doc directory links into its own source's libmorlen0.
tags=$(lintian --pedantic -E -I --fail-on error,warning,info,pedantic "${debs[@]}" 2>/dev/null) ||
  { echo "$tags"; fail "lintian failed"; }
[ -z "$tags" ] || { echo "$tags"; fail "lintian printed tags"; }
for package in "${packages[@]}"; do
  echo "$package: no tags"
done
# Each package has a summary of its own, and morlen suggests what reads its completion script.
summaries=$(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Description | head -n 1; done)
[ "$(sort -u <<<"$summaries" | wc -l)" -eq ${#packages[@]} ] ||
  fail "the packages share a summary line: $summaries"
[ "$(dpkg-deb -f "${debs[0]}" Suggests)" = bash-completion ] ||
  fail "morlen does not suggest bash-completion"
# tests/hardening_test.sh counts fortifiable functions as lintian does; keep its list lintian's.
lintian_functions=/usr/share/lintian/data/binaries/hardened-functions
if [ -f "$lintian_functions" ]; then
  diff <(grep -v -e '^#' -e '^$' "$lintian_functions" | sort) \
    <(grep -v -e '^#' -e '^$' tests/hardened_functions.list | sort) ||
    fail "tests/hardened_functions.list differs from lintian's $lintian_functions (above)"
fi

mkdir "$work/contents"
for i in "${!packages[@]}"; do
  dpkg-deb -x "${debs[$i]}" "$work/contents/${packages[$i]}"
done
echo "== libmorlen0's control files and symbols"
control=$(dpkg-deb --ctrl-tarfile "${debs[1]}" | tar -t | sed -n 's|^\./\(.\)|\1|p' | sort | paste -sd ' ')
[ "$control" = "control md5sums shlibs symbols triggers" ] ||
  fail "libmorlen0's control files are \"$control\", not control md5sums shlibs symbols triggers"
echo "control files: $control"
echo "shlibs: $(dpkg-deb --info "${debs[1]}" shlibs)"
for i in 1 2; do
  [ "$(dpkg-deb -f "${debs[$i]}" Multi-Arch)" = same ] || fail "${packages[$i]}: not Multi-Arch: same"
done
# Every symbol the library exports is in the symbols file, and every one there is exported.
shared=$(find "$work/contents/libmorlen0/usr/$libdir" -type f -name 'libmorlen.so.*')
dpkg-gensymbols -plibmorlen0 -v"$version" -P"$work/contents/libmorlen0" -e"$shared" \
  -Ipackaging/symbols -O"$work/symbols" -c4 || fail "packaging/symbols does not match the library"
echo "packaging/symbols lists exactly the $(grep -c '^ morlen_' packaging/symbols) exported functions"
# What a package built against libmorlen0 depends on (dpkg-shlibdeps reads the symbols file): the
# version that added the newest form that its program uses. A program built now that calls the
# streaming functions needs their MORLEN_0.2 forms (MORLEN_NO_PROGRESS): 0.2.0; one that calls
# only functions that 0.1 had in the same form runs on 0.1.0.
shlibdeps=$work/shlibdeps
mkdir -p "$shlibdeps/debian"
printf 'Source: dependent\n\nPackage: dependent\nArchitecture: any\n' >"$shlibdeps/debian/control"
dpkg-deb -R "${debs[1]}" "$shlibdeps/debian/libmorlen0"
for call in "morlen_compress_stream(0, 0, 0) == MORLEN_OK:0.2.0" \
  "morlen_compress_bound(1) == 0:0.1.0"; do
  printf '#include <morlen.h>\nint main(void) { return %s; }\n' "${call%:*}" >"$shlibdeps/program.c"
  cc -Iinclude "$shlibdeps/program.c" -o "$shlibdeps/program" -L"$(dirname "$shared")" \
    -l:libmorlen.so.0
  depends=$(cd "$shlibdeps" && dpkg-shlibdeps -O -eprogram 2>/dev/null)
  grep -q "libmorlen0 (>= ${call##*:})" <<<"$depends" ||
    fail "a program calling ${call%%(*} gets \"$depends\", not libmorlen0 (>= ${call##*:})"
  echo "a program calling ${call%%(*}: ${depends#shlibs:Depends=}"
done

echo "== hardening of every ELF file in the packages, and what they need"
mapfile -t elves < <(find "$work/contents" -type f -exec file {} + | awk -F: '/ELF/ {print $1}')
[ ${#elves[@]} -gt 0 ] || fail "no ELF file in the packages"
tests/hardening_test.sh "${elves[@]}" | sed "s|$work/contents/||"
# dpkg-shlibdeps does not know libmorlen.so.0 (it is not installed here), so a file that needs it
# must have its package depend on libmorlen0 by hand.
for i in "${!packages[@]}"; do
  depends=$(dpkg-deb -f "${debs[$i]}" Depends)
  echo "${packages[$i]}: Depends: $depends"
  for elf in "${elves[@]}"; do
    [[ $elf == "$work/contents/${packages[$i]}/"* ]] || continue
    if readelf -dW "$elf" | grep -q 'NEEDED.*\[libmorlen\.so\.'; then
      grep -Eq '(^|, )libmorlen0( |,|$)' <<<"$depends" ||
        fail "${packages[$i]}: ${elf#"$work/contents/"} needs libmorlen.so.0, no dependency on libmorlen0"
    fi
  done
done

echo "== install, build against, run and remove in a throw-away root"
root=$work/root
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
# The root knows the system packages that ours depend on, as the host has them installed (their
# files stay the host's), so that dpkg checks our dependencies rather than being forced past them.
: >"$root/var/lib/dpkg/status"
for i in "${!packages[@]}"; do
  dpkg-deb -f "${debs[$i]}" Depends | tr ',' '\n'
done | while IFS= read -r alternatives; do
  for alternative in ${alternatives//|/ }; do
    name=${alternative%%[ (]*}
    case " ${packages[*]} " in *" $name "*) continue 2 ;; esac
    # The host's own architecture's, where it has several (cross-building libraries).
    if dpkg-query -s "$name:$arch" >"$work/stanza" 2>/dev/null ||
      dpkg-query -s "$name" >"$work/stanza" 2>/dev/null; then
      grep -qx "Package: $name" "$root/var/lib/dpkg/status" || { cat "$work/stanza"; echo; } \
        >>"$root/var/lib/dpkg/status"
      continue 2
    fi
  done
done
dpkg --root="$root" --force-not-root -i "${debs[@]}" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
for package in "${packages[@]}"; do
  status=$(dpkg-query --root="$root" -W -f='${Status}' "$package")
  [ "$status" = "install ok installed" ] || fail "$package is \"$status\" after dpkg -i"
  for file in copyright changelog.gz; do
    [ -s "$root/usr/share/doc/$package/$file" ] || fail "/usr/share/doc/$package/$file missing"
  done
done
for file in usr/bin/morlen usr/share/man/man1/morlen.1.gz \
  usr/share/bash-completion/completions/morlen "usr/$libdir/libmorlen.so.0" \
  "usr/$libdir/libmorlen.so" "usr/$libdir/libmorlen.a" usr/include/morlen.h \
  "usr/$libdir/pkgconfig/morlen.pc" "usr/$libdir/cmake/morlen/morlenConfig.cmake" \
  usr/share/man/man3/morlen.3.gz; do
  [ -e "$root/$file" ] || fail "/$file not installed"
done
echo "installed: ${packages[*]} $version"

# The installed libraries, not the host's (it has none) nor the build tree's.
export LD_LIBRARY_PATH=$root/usr/$libdir
expected="libmorlen $version (header $version)
19 bytes -> 19 bytes -> 19 bytes: same
MORLEN_STREAM_END, stream of 19 bytes
nothing to do: MORLEN_NO_PROGRESS"
consumer_runs() {
  local got
  got=$("$1")
  [ "$got" = "$expected" ] || { printf '%s\n' "$got"; fail "$2: unexpected output (above)"; }
  echo "$2: ok"
}
# A system install's morlen.pc says /usr: pkg-config gives no directory that the compiler
# searches anyway (/usr/include, the multiarch directory), only -lmorlen. The throw-away root
# stands in for / here, by hand.
export PKG_CONFIG_PATH=$root/usr/$libdir/pkgconfig
[ "$(pkg-config --modversion morlen)" = "$version" ] || fail "pkg-config: not version $version"
flags=$(pkg-config --cflags --libs morlen | xargs)
[ "$flags" = "-lmorlen" ] || fail "pkg-config --cflags --libs morlen: \"$flags\", not -lmorlen"
echo "pkg-config --cflags --libs morlen: $flags"
# shellcheck disable=SC2086  # pkg-config's words are meant to split
cc -std=c99 -Wall -Wextra -Werror tests/consumer/consumer.c -o "$work/by_pkg_config" \
  -I"$root/usr/include" -L"$root/usr/$libdir" $flags
ldd "$work/by_pkg_config" | grep -q "=> $root/usr/$libdir/libmorlen.so.0 " ||
  fail "the program built with pkg-config does not use the installed libmorlen.so.0"
consumer_runs "$work/by_pkg_config" "C program built with pkg-config"
cmake -S tests/consumer -B "$work/consumer" -DCMAKE_PREFIX_PATH="$root/usr" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/consumer" >/dev/null
consumer_runs "$work/consumer/consumer_shared" "C program built with find_package, morlen::morlen"
consumer_runs "$work/consumer/consumer_static" \
  "C program built with find_package, morlen::morlen_static"

[ "$("$root/usr/bin/morlen" --version)" = "morlen $version" ] ||
  fail "installed morlen --version is not $version"
head -c 300000 /dev/urandom >"$work/data"
"$root/usr/bin/morlen" c "$work/data" "$work/data.mln" >/dev/null
"$root/usr/bin/morlen" d "$work/data.mln" "$work/back" >/dev/null
cmp "$work/data" "$work/back"
echo "installed morlen $version: round trip ok"

dpkg --root="$root" --force-not-root -P "${packages[@]}" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg -P failed"; }
left=$(find "$root" -mindepth 1 -path "$root/var" -prune -o -print)
[ -z "$left" ] || { echo "package: left behind after purge:"; echo "$left"; exit 1; } >&2
for package in "${packages[@]}"; do
  status=$(dpkg-query --root="$root" -W -f='${Status}' "$package" 2>/dev/null || true)
  case $status in
    "" | "unknown ok not-installed") ;;
    *) fail "$package is still \"$status\" after the purge" ;;
  esac
done
echo "removed: nothing left"
