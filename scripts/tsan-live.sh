#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The live view under ThreadSanitizer: builds the simulator, its view module, the tool and
# the range-finder sample with -fsanitize=thread in build/tsan-live, runs the live tests
# against them, and fails on any report. The page's threads and the board owner's share
# only what the view hands over under its lock; a report here is a race between them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/tsan-live
flags="-fsanitize=thread -fno-omit-frame-pointer -g -O1"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNIX_WERROR=ON -DTARNIX_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$build" -j"${JOBS:-6}" --target tarnix-tool tarnix_simview rangefinder-sim live-paced-program
reports="$build/tsan-reports"
rm -rf "$reports" && mkdir -p "$reports"
# Every process the tests start (server, clients, the sample) writes its reports there
# and ends with status 66 on the first.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$PWD/tests/live/tsan.supp log_path=$PWD/$reports/tsan"
export TARNIX_TOOL="$PWD/$build/bin/tarnix" TARNIX_RANGEFINDER="$PWD/$build/bin/rangefinder-sim"
export TARNIX_PACED_PROGRAM="$PWD/$build/bin/live-paced-program"
export TARNIX_SCREENSHOT_DIR="$PWD/$build"
status=0
# The case that loads the simulator into the test's own (uninstrumented) Python is left
# to the other builds: the sanitizer's runtime cannot be loaded that late.
/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/live -k "not in_code" || status=$?
if compgen -G "$reports/tsan*" >/dev/null; then
  cat "$reports"/tsan*
  echo "tsan-live: ThreadSanitizer reported the above" >&2
  exit 1
fi
exit $status
