#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every test program and the three simulator samples under valgrind's memcheck,
# from a build directory (default build/default), and fails when memcheck reports an
# error in any of them. Run on demand: it takes a few minutes.
#
# The simulator's test program replaces operator new and delete to count heap
# allocations (tests/sim/allocation_test.cpp); memcheck intercepts the replaced new but
# not the sized delete, and calls that pairing a mismatch. That program runs with
# mismatch reports off; every other check stays on.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
logs=$(mktemp -d)
memcheck=(valgrind -q --error-exitcode=9)

check() {  # name, command...: the command's memcheck verdict goes to $logs/name.rc
  local name=$1
  shift
  "$@" >"$logs/$name.log" 2>&1
  echo $? >"$logs/$name.rc"
}

for t in "$build"/tests/test_*; do
  [ -f "$t" ] && [ -x "$t" ] || continue
  name=$(basename "$t")
  if [ "$name" = test_sim ]; then
    check "$name" "${memcheck[@]}" --show-mismatched-frees=no "$t" &
  else
    check "$name" "${memcheck[@]}" "$t" &
  fi
done
check rangefinder-sim sh -c "printf '\n\nq\n' | ${memcheck[*]} '$build/bin/rangefinder-sim'" &
check servo-sim "${memcheck[@]}" "$build/bin/servo-sim" --trace "$logs/servo.vcd" &
check servobus-sim "${memcheck[@]}" "$build/bin/servobus-sim" --trace "$logs/servobus.vcd" &
wait

status=0
for rc in "$logs"/*.rc; do
  name=$(basename "$rc" .rc)
  if [ "$(cat "$rc")" = 0 ]; then
    echo "memcheck: $name clean"
  else
    echo "memcheck: $name FAILED (log: $logs/$name.log)"
    status=1
  fi
done
exit $status
