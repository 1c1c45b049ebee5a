#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds morlen and its tests for another target with Debian's cross compilers and runs them there:
# under qemu-user for the Linux targets (i686 runs on the host's processor), under wine for Windows.
#
#   scripts/cross.sh TARGET...
#     linux-i686 linux-armhf linux-aarch64 linux-s390x   the whole suite but the `long` test
#     mingw-x86-64 mingw-i686                             the suite's Windows part, under wine
#     linux-all, mingw-all                                a family, its targets side by side
#
# Installs the target's Debian packages when they are missing (root), builds GoogleTest for the
# target from Debian's sources (/usr/src/googletest), and a host morlen whose streams the target's
# must equal. Build trees: build-cross/TARGET/ (CROSS_BUILD_DIR). JOBS sets the build parallelism
# of each target (default 2); a target's log is build-cross/TARGET.log when run in a family.
#
# An installation that would also upgrade packages already installed (wine32:i386 does: each i386
# library must have the version of its amd64 twin, about 80 packages on a Debian that is not up to
# date, libc6 among them) is listed and then stops, unless CROSS_ALLOW_UPGRADES=1 (or the answer
# to the question on a terminal is y).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(realpath -m "${CROSS_BUILD_DIR:-build-cross}")
jobs=${JOBS:-2}
linux_targets=(linux-i686 linux-armhf linux-aarch64 linux-s390x)
mingw_targets=(mingw-x86-64 mingw-i686)

triple() {
  case $1 in
    linux-i686) echo i686-linux-gnu ;;
    linux-armhf) echo arm-linux-gnueabihf ;;
    linux-aarch64) echo aarch64-linux-gnu ;;
    linux-s390x) echo s390x-linux-gnu ;;
    mingw-x86-64) echo x86_64-w64-mingw32 ;;
    mingw-i686) echo i686-w64-mingw32 ;;
    *) echo "cross: unknown target $1" >&2; exit 2 ;;
  esac
}

packages() {
  local t
  t=$(triple "$1")
  case $1 in
    linux-*) echo "g++-$t gcc-$t qemu-user googletest cmake python3" ;;
    mingw-x86-64) echo "g++-mingw-w64-x86-64-posix wine wine64 googletest cmake" ;;
    mingw-i686) echo "g++-mingw-w64-i686-posix wine wine32:i386 googletest cmake" ;;
  esac
}

# apt-get, once, for what is missing; wine32 needs the i386 architecture.
install_packages() {
  local missing=() package
  for package in $(for t in "$@"; do packages "$t"; done | tr ' ' '\n' | sort -u); do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "cross: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if [[ " ${missing[*]} " == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  local apt=(apt-get -o DPkg::Lock::Timeout=1200)
  "${apt[@]}" update -q
  # What the installation would upgrade besides: "Inst NAME [INSTALLED VERSION] (NEW ...)".
  local upgrades
  upgrades=$("${apt[@]}" install -s -q --no-install-recommends "${missing[@]}" |
    sed -n 's/^Inst \([^ ]*\) \[\([^]]*\)\] (\([^ ]*\).*/  \1 \2 -> \3/p')
  if [ -n "$upgrades" ]; then
    echo "cross: this also upgrades $(wc -l <<<"$upgrades") installed packages:"
    echo "$upgrades"
    local answer=n
    if [ "${CROSS_ALLOW_UPGRADES:-}" = 1 ]; then
      answer=y
    elif [ -t 0 ]; then
      read -r -p "cross: upgrade them? [y/N] " answer || answer=n
    fi
    if [ "$answer" != y ]; then
      echo "cross: stopped; to go on: CROSS_ALLOW_UPGRADES=1 $0 ${*}" >&2
      exit 1
    fi
  fi
  "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}"
}

# Wine keeps its setup in a prefix made on first use, and a 64-bit prefix made while wine32 was
# missing breaks 64-bit programs once it is there: the prefix is remade whenever the wine packages
# differ from those it was made with (its stamp).
wine_prefix_for_installed_wine() {
  local prefix=$1 stamp=$1/morlen-cross-wine-packages installed
  installed=$(dpkg-query -W -f '${Package}:${Architecture} ${Version} ${db:Status-Abbrev}\n' \
    wine wine64 wine32:i386 2>/dev/null || true)
  if [ -d "$prefix" ] && [ "$(cat "$stamp" 2>/dev/null)" != "$installed" ]; then
    echo "cross: remaking the wine prefix $prefix: made with other wine packages"
    rm -rf "$prefix"
  fi
  if [ ! -d "$prefix" ]; then
    mkdir -p "$prefix"
    printf '%s\n' "$installed" >"$stamp"
  fi
}

# A host morlen, Release, without tests: the streams every target must reproduce.
build_host() {
  cmake -S . -B "$root/host" -DCMAKE_BUILD_TYPE=Release -DMORLEN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$root/host" -j "$jobs" --target morlen >/dev/null
}

run_target() {
  local target=$1
  local dir=$root/$target
  local toolchain=$PWD/cmake/toolchains/$target.cmake
  local start=$SECONDS
  if [ ! -f "$dir/gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$dir/gtest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$dir/gtest" \
      >/dev/null
    cmake --build "$dir/gtest-build" -j "$jobs" >/dev/null
    cmake --install "$dir/gtest-build" >/dev/null
  fi
  local host=(-DMORLEN_HOST_BINARY="$root/host/morlen")
  cmake -S . -B "$dir/morlen" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DMORLEN_WARNINGS_AS_ERRORS=ON -DGTest_DIR="$dir/gtest/lib/cmake/GTest" "${host[@]}" \
    >/dev/null
  # Wine (the build lists the tests through it too) gets a home of its own per target, made on
  # first use, instead of ~/.wine; its complaints about the missing display are not ours.
  export WINEPREFIX=$dir/wine WINEDEBUG=-all
  wine_prefix_for_installed_wine "$WINEPREFIX"
  cmake --build "$dir/morlen" -j "$jobs" >/dev/null
  echo "cross: $target built in $((SECONDS - start)) s"
  local status=0
  ctest --test-dir "$dir/morlen" -j "$jobs" -LE long --output-on-failure || status=$?
  echo "cross: $target done in $((SECONDS - start)) s, status $status"
  return "$status"
}

targets=()
for arg in "$@"; do
  case $arg in
    linux-all) targets+=("${linux_targets[@]}") ;;
    mingw-all) targets+=("${mingw_targets[@]}") ;;
    *) triple "$arg" >/dev/null && targets+=("$arg") ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || { sed -n '2,12p' "$0" >&2; exit 2; }

install_packages "${targets[@]}"
mkdir -p "$root"
build_host
if [ ${#targets[@]} -eq 1 ]; then
  run_target "${targets[0]}"
  exit
fi
# Side by side, each into its own log.
pids=()
for target in "${targets[@]}"; do
  run_target "$target" >"$root/$target.log" 2>&1 &
  pids+=($!)
done
failed=()
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || failed+=("${targets[$i]}")
done
for target in "${targets[@]}"; do
  echo "==== $target ($root/$target.log)"
  if [[ " ${failed[*]} " == *" $target "* ]]; then
    cat "$root/$target.log"
  else
    grep -E '^cross:|tests passed|Total Test time' "$root/$target.log"
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "cross: failed: ${failed[*]}" >&2; exit 1; }
echo "cross: all passed: ${targets[*]}"
