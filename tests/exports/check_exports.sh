#!/bin/sh
# Usage: check_exports.sh NM LIBRARY LIST...
# Fails unless every name in the lists is a defined, undecorated function in the
# library's dynamic symbol table.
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
count=$(cat "$@" | grep -vc '^#')
if [ "$missing" -ne 0 ]; then
  echo "$missing of $count names missing"
  exit 1
fi
echo "all $count names exported from $(basename "$lib")"
