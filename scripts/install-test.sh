#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs Tarnix into a scratch prefix and uses it the way another project would:
# builds examples/consumer outside the tree once through find_package(Tarnix) and once
# through pkg-config, and runs every simulator program it builds. Programs linked with
# the real board's library are built and inspected, never run.
#
# Usage: scripts/install-test.sh [BUILD_DIR]
#   BUILD_DIR  a configured build of the tree (default: the default preset's, which is
#              configured and built first when needed).
set -euo pipefail
build=${1:+$(realpath "$1")}
cd "$(dirname "$0")/.."
src=$PWD
jobs=$(nproc)

if [ -z "$build" ]; then
  build=$src/build/default
  cmake --preset default >/dev/null
fi
echo "=== install-test: build $build"
cmake --build "$build" -j "$jobs" >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarnix-install-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

fail() {
  echo "install-test: $*" >&2
  exit 1
}

# Runs a program and compares what it prints with the expected text.
expect_output() {
  local expected=$1
  shift
  local got
  got=$("$@") || fail "$* exited with status $?"
  [ "$got" = "$expected" ] || fail "$* printed:
$got
instead of:
$expected"
}

# A value from the build's CMake cache.
cached() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}

needed_libraries() {
  readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p'
}

echo "=== install-test: install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cached CMAKE_INSTALL_LIBDIR)
includedir=$(cached CMAKE_INSTALL_INCLUDEDIR)
lib=$prefix/$libdir
inc=$prefix/$includedir/tarnix
objects=$lib/tarnix

# --- What the installation holds ---------------------------------------------------
version=$(cached CMAKE_PROJECT_VERSION)
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
major=${version%%.*}
for name in tarnix tarnix_sim; do
  real=$lib/lib$name.so.$version
  [ -f "$real" ] || fail "missing $real"
  [ "$(readlink "$lib/lib$name.so.$major")" = "lib$name.so.$version" ] ||
    fail "lib$name.so.$major does not point at lib$name.so.$version"
  [ "$(readlink "$lib/lib$name.so")" = "lib$name.so.$major" ] ||
    fail "lib$name.so does not point at lib$name.so.$major"
  soname=$(readelf -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
  [ "$soname" = "lib$name.so.$major" ] || fail "lib$name's SONAME is '$soname'"
done
for header in "$src"/include/*.h; do
  [ -f "$inc/$(basename "$header")" ] || fail "missing $inc/$(basename "$header")"
done
for header in "$src"/sim/include/*.h; do
  [ -f "$inc/sim/$(basename "$header")" ] || fail "missing $inc/sim/$(basename "$header")"
  [ ! -e "$inc/$(basename "$header")" ] || fail "$(basename "$header") is beside the library's headers"
done
# Each installed header compiles on its own from the installed directories alone: none
# reaches for a header that is not installed.
for header in "$inc"/*.h "$inc"/sim/*.h; do
  printf '#include "%s"\n' "$(basename "$header")" |
    cc -std=c11 -Wall -Wextra -Werror -pedantic -fsyntax-only -x c - -I"$inc" -I"$inc/sim" ||
    fail "$header does not compile on its own"
done
for file in cmake/Tarnix/TarnixConfig.cmake cmake/Tarnix/TarnixConfigVersion.cmake \
  cmake/Tarnix/TarnixTargets.cmake pkgconfig/tarnix.pc pkgconfig/tarnix_sim.pc \
  tarnix/ad79x8.o tarnix/pwmdx.o tarnix/i2cdx.o tarnix/spidx.o \
  tarnix/libtarnix_rest.a tarnix/libtarnix_sim_rest.a; do
  [ -f "$lib/$file" ] || fail "missing $lib/$file"
done

# --- find_package ----------------------------------------------------------------------
echo "=== install-test: consumer through find_package(Tarnix)"
cm=$scratch/consumer-cmake
cmake -S examples/consumer -B "$cm" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$cm" -j "$jobs" >/dev/null

ranger_text="distance: 123 cm"
adc_text="channel 0: 0
channel 1: 256
channel 2: 512
channel 3: 1023"
pwm_text="pwm base 0xfe00: channel 5 high 1500 low 18500"

# The build tree's programs find the shared libraries by their run path.
expect_output "$ranger_text" "$cm/ranger-sim"
expect_output "$adc_text" "$cm/adc-sim"
expect_output "$ranger_text" "$cm/ranger-objects-sim"
expect_output "$adc_text" "$cm/adc-objects-sim"
expect_output "$pwm_text" "$cm/pwm_regs-objects-sim"
needed_libraries "$cm/ranger" | grep -qx "libtarnix.so.$major" ||
  fail "ranger is not linked with libtarnix.so.$major"
# Programs made of module objects carry the whole library themselves.
for program in ranger-objects-sim adc-objects-sim pwm_regs-objects-sim adc-objects; do
  if needed_libraries "$cm/$program" | grep -q '^libtarnix'; then
    fail "$program needs a shared Tarnix library"
  fi
done

# --- pkg-config, from an installation moved after it was made ----------------------
echo "=== install-test: consumer through pkg-config (installation moved)"
mv "$prefix" "$scratch/moved"
prefix=$scratch/moved
lib=$prefix/$libdir
objects=$lib/tarnix
mk=$scratch/consumer-make
make -s -C examples/consumer PKG_CONFIG_PATH="$lib/pkgconfig" O="$mk" >/dev/null
LD_LIBRARY_PATH=$lib expect_output "$ranger_text" "$mk/ranger-sim"
LD_LIBRARY_PATH=$lib expect_output "$adc_text" "$mk/adc-sim"
expect_output "$ranger_text" "$mk/ranger-objects-sim"
expect_output "$adc_text" "$mk/adc-objects-sim"
expect_output "$pwm_text" "$mk/pwm_regs-objects-sim"
needed_libraries "$mk/ranger" | grep -qx "libtarnix.so.$major" ||
  fail "ranger (pkg-config) is not linked with libtarnix.so.$major"

# --- The module objects define nothing the archives define ---------------------------
# All four objects with every member of an archive forced in: a symbol defined twice
# fails the link.
echo "=== install-test: all module objects with all of each archive"
cflags=$(PKG_CONFIG_PATH=$lib/pkgconfig pkg-config --cflags tarnix_sim)
link_whole() {
  local out=$1 rest=$2
  shift 2
  # shellcheck disable=SC2086
  c++ -x c $cflags -o "$out" "$@" -x none \
    "$objects"/ad79x8.o "$objects"/pwmdx.o "$objects"/i2cdx.o "$objects"/spidx.o \
    -Wl,--whole-archive "$objects/lib$rest.a" -Wl,--no-whole-archive
}
link_whole "$scratch/whole-sim" tarnix_sim_rest examples/consumer/ranger.c \
  examples/consumer/ranger_scene.c
link_whole "$scratch/whole-board" tarnix_rest examples/consumer/ranger.c
expect_output "$ranger_text" "$scratch/whole-sim"

# --- Pieces installed by other parts of the tree, when they are there ------------------
if [ -x "$prefix/bin/tarnix" ]; then
  echo "=== install-test: the installed tarnix tool"
  LD_LIBRARY_PATH=$lib "$prefix/bin/tarnix" --help >/dev/null || fail "tarnix --help failed"
  # Row 70, first column: the default board's ranger (the row's label alone is no answer).
  LD_LIBRARY_PATH=$lib "$prefix/bin/tarnix" --sim i2c detect -y 0 | grep -Eq '^70: +70( |$)' ||
    fail "tarnix --sim i2c detect -y 0 shows no device at 0x70"
fi
paths=$(find "$prefix" -path '*/tarnix/_paths.py' -print -quit)
if [ -n "$paths" ]; then
  echo "=== install-test: the installed Python package"
  site=$(dirname "$(dirname "$paths")")
  loaded=$(PYTHONPATH=$site /usr/bin/python3 -c 'import tarnix; print(tarnix.load(sim=True).path)') ||
    fail "the installed Python package does not load the simulator library"
  case $(realpath "$loaded") in
    "$(realpath "$lib")"/*) ;;
    *) fail "the installed Python package loaded $loaded, not the installation's library" ;;
  esac
fi

# --- The Debian package ----------------------------------------------------------------
if command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null; then
  echo "=== install-test: Debian package"
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/deb" >"$scratch/cpack.log" 2>&1 ||
    fail "cpack failed: $(cat "$scratch/cpack.log")"
  deb=$(find "$scratch/deb" -maxdepth 1 -name "libtarnix${major}_*.deb" -print -quit)
  [ -n "$deb" ] || fail "cpack made no libtarnix$major package"
  dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./shlibs |
    grep -qx "libtarnix $major libtarnix$major (>= $version-1)" ||
    fail "the libtarnix$major package's shlibs file does not name libtarnix $major"
  # The packages' files, unpacked anywhere, build and run the consumer like an install.
  for package in "$scratch/deb"/*.deb; do dpkg-deb -x "$package" "$scratch/root"; done
  lib=$scratch/root/usr/$libdir
  make -s -C examples/consumer PKG_CONFIG_PATH="$lib/pkgconfig" O="$scratch/consumer-deb" >/dev/null
  LD_LIBRARY_PATH=$lib expect_output "$ranger_text" "$scratch/consumer-deb/ranger-sim"
  expect_output "$adc_text" "$scratch/consumer-deb/adc-objects-sim"
fi

echo "=== install-test: passed"
