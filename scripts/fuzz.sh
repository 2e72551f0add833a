#!/usr/bin/env bash
# Builds the API fuzzer with clang's libFuzzer and runs it from the corpus kept in
# tests/fuzz/corpus.
#
#   scripts/fuzz.sh --ci        the run of the test command: the corpus, then new inputs
#                               from a fixed seed up to 6,000 in all (about a minute);
#                               every input starts from the same library state, so it is
#                               the same run every time for the same code
#   scripts/fuzz.sh [SECONDS]   a free run of SECONDS (default 120); inputs that reach new
#                               code go to build/fuzz/corpus, a failing input to
#                               build/fuzz/crash-* or timeout-*; merge the ones worth
#                               keeping with: build/fuzz/tests/fuzz/api_fuzz -merge=1
#                               tests/fuzz/corpus build/fuzz/corpus
# Further arguments go to the fuzzer (-fork=8, -runs=N, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=free
seconds=120
if [ "${1:-}" = --ci ]; then
  mode=ci
  shift
elif [ -n "${1:-}" ] && [ "${1#-}" = "$1" ]; then
  seconds=$1
  shift
fi
cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNIX_FUZZ=ON -DTARNIX_TESTS=OFF >/dev/null
cmake --build build/fuzz --target api_fuzz -j "$(nproc)"
fuzzer=build/fuzz/tests/fuzz/api_fuzz
if [ "$mode" = ci ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  echo "=== fuzz: the corpus and new inputs from seed 1, 6000 in all"
  set +e
  "$fuzzer" -seed=1 -runs=6000 -max_total_time=1200 -timeout=60 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix=build/fuzz/ "$@" "$scratch" tests/fuzz/corpus \
    >"$scratch/log" 2>&1
  status=$?
  if [ "$status" -eq 0 ]; then
    grep -E '^(Done|stat::)' "$scratch/log"
  else
    tail -n 80 "$scratch/log"
    echo "fuzz: failed; the input that did it is in build/fuzz/"
  fi
  exit "$status"
fi
mkdir -p build/fuzz/corpus
"$fuzzer" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
  -artifact_prefix=build/fuzz/ "$@" build/fuzz/corpus tests/fuzz/corpus
