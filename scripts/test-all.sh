#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs every test of Tarnix: the normal build, the AddressSanitizer +
# UndefinedBehaviorSanitizer build and the 32-bit build for the board's processor, all
# with warnings as errors, and the ThreadSanitizer build of the tests of two threads on
# one board and of the live view (its presets build and run those only); checks the formatting
# first; and, when all presets run, ends with the installation test
# (scripts/install-test.sh: the default build installed and used from a project outside
# the tree), the Debian packages and lintian (scripts/package-test.sh) and a bounded,
# fixed-seed run of the API fuzzer (scripts/fuzz.sh --ci).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default sanitize i586 tsan)

scripts/check-format.sh
for preset in "${presets[@]}"; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: test"
  ctest --preset "$preset" -j "$jobs" --no-tests=error
done
if [ $# -eq 0 ]; then
  scripts/install-test.sh build/default
  scripts/package-test.sh
  scripts/fuzz.sh --ci
  # The Windows library and the module tests under wine (mingw-w64 cross build).
  scripts/windows.sh
fi
