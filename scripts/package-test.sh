#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages the way a release does (the `package` preset: prefix /usr,
# multiarch library directory) and checks them: the split into the five packages, what
# each holds, lintian with no error on any, and, from the unpacked tree, the manual page,
# the bash completion and `tarnix --version`.
#
# Usage: scripts/package-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/build/package
version=$(sed -n 's/^project(tarnix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)

fail() {
  echo "package-test: $*" >&2
  exit 1
}

echo "=== package-test: build and cpack in $build"
cmake --preset package >/dev/null
cmake --build --preset package -j "$(nproc)" >/dev/null
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarnix-package-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
mkdir -p "$root"

# Each package, and one file that must be in it (and so in no other).
declare -A holds=(
  [libtarnix0]=usr/lib/$multiarch/libtarnix.so.$version
  [libtarnix-sim0]=usr/lib/$multiarch/libtarnix_sim.so.$version
  [libtarnix-dev]=usr/include/tarnix/tarnix_version.h
  [tarnix]=usr/bin/tarnix
  [python3-tarnix]=usr/lib/python3/dist-packages/tarnix/__init__.py
)
for package in "${!holds[@]}"; do
  deb=$build/${package}_${version}-1_${arch}.deb
  [ -f "$deb" ] || fail "no package $package ($deb)"
  contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
  grep -qx "./${holds[$package]}" <<<"$contents" || fail "$package lacks ${holds[$package]}"
  grep -qx "./usr/share/doc/$package/copyright" <<<"$contents" || fail "$package has no copyright file"
  for other in "${!holds[@]}"; do
    [ "$other" = "$package" ] && continue
    ! grep -qx "./${holds[$other]}" <<<"$contents" || fail "$package also holds ${holds[$other]}"
  done
  echo "--- lintian $package"
  lintian --fail-on error --suppress-tags initial-upload-closes-no-bugs "$deb" ||
    fail "lintian reports errors on $package"
  dpkg-deb -x "$deb" "$root"
done
# The archives keep their symbols (programs link from them) but lose the debug sections.
for a in "$root/usr/lib/$multiarch/tarnix/"*.a; do
  symbols=$(nm "$a" 2>/dev/null) sections=$(objdump -h "$a")
  grep -q ' T ' <<<"$symbols" || fail "$(basename "$a") was stripped of its symbols"
  ! grep -q '\.debug_' <<<"$sections" || fail "$(basename "$a") still has debug sections"
done

echo "--- manual page, completion and version from the unpacked tree"
page=$(MANPATH=$root/usr/share/man man -P cat tarnix 2>/dev/null)
grep -q 'TARNIX I2C' <<<"$page" ||
  fail "man tarnix does not render the page with its I2C section"
completion=$root/usr/share/bash-completion/completions/tarnix
# shellcheck disable=SC2016
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tarnix; printf "%s\n" "${COMPREPLY[@]}"' \
    bash "$completion" "$@"
}
complete_words tarnix "" | grep -qx i2c || fail "completion offers no i2c at the top"
complete_words tarnix i2c "" | grep -qx detect || fail "completion offers no 'i2c detect'"
complete_words tarnix --sim servo m | grep -qx move || fail "completion does not complete 'servo m'"
[ "$(complete_words tarnix i2c de)" = detect ] || fail "'i2c de' completes to more than detect"
[ "$("$root/usr/bin/tarnix" --version)" = "tarnix $version" ] || fail "tarnix --version"
echo "package-test: the five packages are sound"
