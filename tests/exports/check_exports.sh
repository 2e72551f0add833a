#!/bin/sh
# SPDX-License-Identifier: MIT
# Usage: check_exports.sh [--exact] NM LIBRARY LIST...
# Fails unless every name in the lists is a defined, undecorated function in the
# library's dynamic symbol table; with --exact, also when the library exports anything
# else (an internal helper or a C++ symbol that escaped the hidden visibility).
exact=0
if [ "$1" = "--exact" ]; then
  exact=1
  shift
fi
nm=$1 lib=$2
shift 2
exported=$("$nm" -D --defined-only "$lib" | awk '$2 == "T" { print $3 }' | sort -u)
missing=0
for list in "$@"; do
  for name in $(grep -v '^#' "$list"); do
    if ! printf '%s\n' "$exported" | grep -qx "$name"; then
      echo "not exported from $lib: $name ($(basename "$list"))"
      missing=$((missing + 1))
    fi
  done
done
if [ "$exact" -eq 1 ]; then
  listed=$(cat "$@" | grep -v '^#' | grep . | sort -u)
  extra=$("$nm" -D --defined-only "$lib" | awk '{ print $3 }' | sort -u |
          while read -r name; do printf '%s\n' "$listed" | grep -qx "$name" || echo "$name"; done)
  if [ -n "$extra" ]; then
    echo "exported from $lib but not public:"
    echo "$extra"
    missing=$((missing + 1))
  fi
fi
count=$(cat "$@" | grep -v '^#' | grep -c .)
if [ "$missing" -ne 0 ]; then
  echo "$missing problem(s) with the $count public names"
  exit 1
fi
echo "all $count names exported from $(basename "$lib")"
