#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the library's families of wrappers out as plain source, so that a reader (or
# grep, or ctags) finds each one's definition by its name. Each family keeps its one list
# (the X-macro table in its header); this expands the table through the C preprocessor
# and clang-format, and the result is committed. With --check it only compares and fails
# when a committed file is stale.
#
# Usage: scripts/gen-wrappers.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
[ "${1:-}" = --check ] && check=1
cxx=${CXX:-c++}
status=0

# generate OUT HEADER PREAMBLE EXPANSION: EXPANSION is C text that expands the table into
# one definition per line between markers.
generate() {
  local out=$1 header=$2 preamble=$3 expansion=$4
  local tmp
  tmp=$(mktemp -d)
  {
    printf '#include "%s"\n' "$header"
    printf '%s\n' "$expansion"
  } >"$tmp/expand.c"
  {
    printf '%s\n' "$preamble"
    "$cxx" -E -P -x c++ -Iinclude -Isim/include "$tmp/expand.c" |
      sed -n '/^TARNIX_GENERATED_BEGIN/,/^TARNIX_GENERATED_END/p' |
      sed '1d;$d' | sed 's/ *@@ */\n/g'
  } | clang-format --assume-filename="$out" >"$tmp/out"
  if [ "$check" -eq 1 ]; then
    if ! cmp -s "$tmp/out" "$out"; then
      echo "$out is stale: run scripts/gen-wrappers.sh" >&2
      status=1
    fi
  else
    mv "$tmp/out" "$out"
  fi
  rm -rf "$tmp"
}

generate src/i2c_wrappers.cpp i2c.h \
'// SPDX-License-Identifier: MIT
// The per-module I2C wrappers: i2c0<name> and i2c1<name> are the general call with the
// module put first. Written by scripts/gen-wrappers.sh from the table in i2c.h
// (TARNIX_I2C_WRAPPERS); edit the table and run the script, not this file. Each pair
// names its declarations first, so a wrapper the header forgot fails the build.
#include "export.h"
#include "i2c.h"
#include "i2cdx.h"
' \
'#define TARNIX_I2C_DEFINE_WRAPPER(result, suffix, params, general, args) \
  static_assert(sizeof(&i2c0##suffix) != 0 && sizeof(&i2c1##suffix) != 0); @@ \
  TARNIX_API result i2c0##suffix params { return general TARNIX_DEV0 args; } @@ \
  TARNIX_API result i2c1##suffix params { return general TARNIX_DEV1 args; } @@
#define TARNIX_DEV0(dev, ...) (0 __VA_OPT__(, ) __VA_ARGS__)
#define TARNIX_DEV1(dev, ...) (1 __VA_OPT__(, ) __VA_ARGS__)
TARNIX_GENERATED_BEGIN
TARNIX_I2C_WRAPPERS(TARNIX_I2C_DEFINE_WRAPPER)
TARNIX_GENERATED_END'

exit "$status"
