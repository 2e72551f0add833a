#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets with clang's libFuzzer and runs them from the corpora kept in
# tests/fuzz: api_fuzz (the whole API, corpus tests/fuzz/corpus) and servo_fuzz (play
# mode, PWM mode, position reads, the servo bus and the simulated faults, corpus
# tests/fuzz/servo_corpus).
#
#   scripts/fuzz.sh --ci        the run of the test command: for each target its corpus,
#                               then new inputs from a fixed seed (api_fuzz 6,000 in all,
#                               servo_fuzz 6,000: about a minute each); every input starts
#                               from the same library state, so it is the same run every
#                               time for the same code
#   scripts/fuzz.sh [--target NAME] [SECONDS]
#                               a free run of one target (default api_fuzz) for SECONDS
#                               (default 120); inputs that reach new code go to
#                               build/fuzz/corpus-NAME, a failing input to
#                               build/fuzz/crash-* or timeout-*; merge the ones worth
#                               keeping with: build/fuzz/tests/fuzz/NAME -merge=1
#                               tests/fuzz/CORPUS build/fuzz/corpus-NAME
# Further arguments go to the fuzzer (-fork=8, -runs=N, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=free
seconds=120
target=api_fuzz
if [ "${1:-}" = --ci ]; then
  mode=ci
  shift
else
  if [ "${1:-}" = --target ]; then
    target=${2:?--target needs a name}
    shift 2
  fi
  if [ -n "${1:-}" ] && [ "${1#-}" = "$1" ]; then
    seconds=$1
    shift
  fi
fi
corpus_of() {
  case "$1" in
    api_fuzz) echo tests/fuzz/corpus ;;
    servo_fuzz) echo tests/fuzz/servo_corpus ;;
    *)
      echo "fuzz: no target $1 (api_fuzz, servo_fuzz)" >&2
      exit 2
      ;;
  esac
}
corpus=$(corpus_of "$target")
cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNIX_FUZZ=ON -DTARNIX_TESTS=OFF >/dev/null
cmake --build build/fuzz --target api_fuzz servo_fuzz -j "$(nproc)"
if [ "$mode" = ci ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  status=0
  for target in api_fuzz servo_fuzz; do
    corpus=$(corpus_of "$target")
    runs=6000
    mkdir -p "$scratch/$target"
    echo "=== fuzz: $target, the corpus and new inputs from seed 1, $runs in all"
    set +e
    "build/fuzz/tests/fuzz/$target" -seed=1 -runs="$runs" -max_total_time=1200 -timeout=60 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix=build/fuzz/ "$@" \
      "$scratch/$target" "$corpus" >"$scratch/$target.log" 2>&1
    run=$?
    set -e
    if [ "$run" -eq 0 ]; then
      grep -E '^(Done|stat::)' "$scratch/$target.log"
    else
      tail -n 80 "$scratch/$target.log"
      echo "fuzz: $target failed; the input that did it is in build/fuzz/"
      status=$run
    fi
  done
  exit "$status"
fi
mkdir -p "build/fuzz/corpus-$target"
"build/fuzz/tests/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix=build/fuzz/ "$@" "build/fuzz/corpus-$target" "$corpus"
