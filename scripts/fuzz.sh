#!/usr/bin/env bash
# Builds the API fuzzer with clang's libFuzzer and runs it for SECONDS (default 120),
# starting from the corpus kept in tests/fuzz/corpus. Inputs that reach new code go to
# build/fuzz/corpus, a crashing input to build/fuzz/crash-*; copy the ones worth keeping
# into tests/fuzz/corpus. Extra arguments go to the fuzzer (-fork=8, -runs=N, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
shift || true
cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNIX_FUZZ=ON -DTARNIX_TESTS=OFF >/dev/null
cmake --build build/fuzz --target api_fuzz -j "$(nproc)"
mkdir -p build/fuzz/corpus
build/fuzz/tests/fuzz/api_fuzz -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix=build/fuzz/ "$@" build/fuzz/corpus tests/fuzz/corpus
