#!/bin/sh
# SPDX-License-Identifier: MIT
# Usage: check_dll_exports.sh OBJDUMP DLL LIST
# Reads the DLL's export table with the toolchain's objdump and fails unless it holds
# exactly the names of LIST (exports.txt: a name a line, 'ALIAS=NAME' for a second name
# of NAME's code), every alias points at the code of its name, and each name has the
# ordinal of its place in the list (the first name 1).
set -eu
objdump=$1 dll=$2 list=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$objdump" -p "$dll" >"$tmp/dump"
# "[   n] +base[  o] RVA Export RVA": entry n of the address table.
sed -n '/^Export Address Table/,/^$/p' "$tmp/dump" |
  sed -n 's/^[[:space:]]*\[ *\([0-9]*\)\] +base\[ *[0-9]*\] *\([0-9a-f]*\) Export RVA$/\1 \2/p' >"$tmp/rva"
# "[   n] name": the name pointing at entry n.
sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' "$tmp/dump" |
  sed -n 's/^[[:space:]]*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p' >"$tmp/names"
if [ ! -s "$tmp/names" ]; then
  echo "no export table found in $dll"
  exit 1
fi
awk '{ print $2 }' "$tmp/names" | sort >"$tmp/exported"

grep -v '^#' "$list" | grep . | sed 's/=.*//' | sort >"$tmp/listed"
problems=0
missing=$(comm -23 "$tmp/listed" "$tmp/exported")
extra=$(comm -13 "$tmp/listed" "$tmp/exported")
dups=$(uniq -d "$tmp/listed")
if [ -n "$missing" ]; then
  echo "listed but not exported from $(basename "$dll"):"
  echo "$missing"
  problems=$((problems + 1))
fi
if [ -n "$extra" ]; then
  echo "exported from $(basename "$dll") but not listed:"
  echo "$extra"
  problems=$((problems + 1))
fi
if [ -n "$dups" ]; then
  echo "listed twice: $dups"
  problems=$((problems + 1))
fi

rva_of() {
  entry=$(awk -v n="$1" '$2 == n { print $1 }' "$tmp/names")
  [ -n "$entry" ] && awk -v e="$entry" '$1 == e { print $2 }' "$tmp/rva"
}
aliases=0
for pair in $(grep -v '^#' "$list" | grep '='); do
  alias=${pair%%=*} name=${pair#*=}
  a=$(rva_of "$alias" || true) n=$(rva_of "$name" || true)
  if [ -z "$a" ] || [ "$a" != "$n" ]; then
    echo "$alias does not point at the code of $name (${a:-none} against ${n:-none})"
    problems=$((problems + 1))
  fi
  aliases=$((aliases + 1))
done

# "Export Address Table -- Ordinal Base n": entry e of the table is ordinal e + n.
base=$(sed -n 's/^Export Address Table -- Ordinal Base \([0-9]*\)$/\1/p' "$tmp/dump")
grep -v '^#' "$list" | grep . | sed 's/=.*//' | awk '{ print $1, NR }' | sort >"$tmp/wanted_ordinals"
awk -v b="${base:-0}" '{ print $2, $1 + b }' "$tmp/names" | sort >"$tmp/ordinals"
moved=$(comm -13 "$tmp/wanted_ordinals" "$tmp/ordinals" | head -5)
if [ -n "$moved" ]; then
  echo "names whose ordinal is not their place in $(basename "$list") (name ordinal):"
  echo "$moved"
  problems=$((problems + 1))
fi

plain=$(grep -v '^#' "$list" | grep . | grep -vc '=' || true)
if [ "$problems" -ne 0 ]; then
  echo "$problems problem(s) with the export table of $(basename "$dll")"
  exit 1
fi
echo "$(basename "$dll") exports exactly the $plain names and $aliases aliases of $(basename "$list"), each at the ordinal of its place"
