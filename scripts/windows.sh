#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows build: cross-compiles Tarnix_CE.dll (with libTarnix_CE.dll.a and
# Tarnix_CE.def), its test twin, a stand-in COREDLL.dll, the simulator and the module
# tests with mingw-w64 in build/windows; checks the export list against the headers and
# the DLL's image (export table, imports, header, initializers); and runs every test
# program once under wine: the module tests on the simulator's own platform layer and
# again on the twin through the stand-in, the serial driver's against pseudo-terminals.
# The DLL itself executes port instructions and is never loaded here.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/windows
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4

echo "=== windows: configure and build"
cmake -S cmake/windows -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i686-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNIX_WERROR=ON >/dev/null
modules="core io i2c spi adc com pwm rcservo"
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target Tarnix_CE Tarnix_CE_twin test_wince_twin test_wince_serial \
  $(for m in $modules; do echo "test_$m twin_test_$m"; done)

echo "=== windows: wine prefix"
export WINEPREFIX="$PWD/$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX/dosdevices" ] || wineboot -i >/dev/null 2>&1
echo "=== windows: test"
status=0
ctest --test-dir "$build" -j 2 --output-on-failure --no-tests=error || status=$?
wineserver -k 2>/dev/null || true
exit $status
