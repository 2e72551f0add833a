#!/usr/bin/env bash
# The Windows build: cross-compiles Tarnix_CE.dll (with libTarnix_CE.dll.a and
# Tarnix_CE.def), the simulator and the module tests with mingw-w64 in build/windows,
# checks the export list against the headers and the DLL's export table against the
# list, and runs every test program once under wine, the serial one against
# pseudo-terminals. The DLL itself executes port instructions and is never loaded here.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/windows
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4

echo "=== windows: configure and build"
cmake -S cmake/windows -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i686-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNIX_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target Tarnix_CE Tarnix_CE_twin test_core test_io test_i2c \
  test_spi test_adc test_com test_pwm test_rcservo test_wince_twin test_wince_serial

echo "=== windows: wine prefix"
export WINEPREFIX="$PWD/$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX/dosdevices" ] || wineboot -i >/dev/null 2>&1
echo "=== windows: test"
status=0
ctest --test-dir "$build" -j 2 --output-on-failure --no-tests=error || status=$?
wineserver -k 2>/dev/null || true
exit $status
