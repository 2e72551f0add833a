#!/bin/sh
# SPDX-License-Identifier: MIT
# Usage: check_declared.sh NM LIBRARY HEADER...
# Fails unless every function the library exports is declared by its own name in one of
# the headers: written out, outside comments and macro definitions, so that grep and
# editors find it. A name that only a macro expansion declares does not count.
nm=$1 lib=$2
shift 2
# The headers without comments, preprocessor lines and the continued lines of macros.
declarations=$(for header in "$@"; do
  sed -e ':a' -e '/\/\*/ { /\*\//! { N; ba; }; }' -e 's,/\*.*\*/,,g' "$header" |
    awk '/\\$/ { cont = 1; next } cont { cont = 0; next } /^[[:space:]]*#/ { next } { print }'
done)
missing=0
count=0
for name in $("$nm" -D --defined-only "$lib" | awk '$2 == "T" { print $3 }' | sort -u); do
  count=$((count + 1))
  if ! printf '%s\n' "$declarations" | grep -q "\\b$name[[:space:]]*("; then
    echo "exported from $(basename "$lib") but declared by name in no header: $name"
    missing=$((missing + 1))
  fi
done
if [ "$count" -eq 0 ]; then
  echo "no function exported from $lib"
  exit 1
fi
if [ "$missing" -ne 0 ]; then
  echo "$missing of the $count exported functions are not written out in a header"
  exit 1
fi
echo "all $count functions of $(basename "$lib") are declared by name"
