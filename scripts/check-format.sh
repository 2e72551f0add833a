#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a source file does not match .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
files=$(git ls-files '*.c' '*.cpp' '*.h' 2>/dev/null || find include src sim tests tools samples bench -name '*.[ch]' -o -name '*.cpp')
[ -n "$files" ] || exit 0
# shellcheck disable=SC2086
clang-format --dry-run -Werror $files
echo "formatting: ok"
# Every source file names its licence.
scripts/spdx.sh
