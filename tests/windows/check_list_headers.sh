#!/bin/sh
# SPDX-License-Identifier: MIT
# Usage: check_list_headers.sh CC INCLUDE_DIR LIST LINUX_EXTENSIONS GENERATED_INCLUDE_DIR
# Fails unless LIST (exports.txt) names exactly the functions the public headers declare
# for the Windows CE library: every declaration of the umbrella header with the
# converter's second names switched on, less the Linux build's own extensions.
set -eu
cc=$1 include=$2 list=$3 extensions=$4 generated=$5
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Once the attributes are gone, a function is an identifier before a "(".
"$cc" -E -P -DTARNIX_ADC_SECOND_NAMES -I "$generated" -x c "$include/tarnix.h" |
  tr '\n' ' ' | sed 's/{[^{}]*}//g' |
  sed -E 's/__attribute__[[:space:]]*\(\(([^()]|\([^()]*\))*\)\)//g' |
  grep -oE '[A-Za-z_][A-Za-z0-9_]*[[:space:]]*\(' | sed 's/[[:space:]]*($//' |
  sort -u >"$tmp/declared"
grep -v '^#' "$extensions" | grep . | sort -u >"$tmp/extensions"
comm -23 "$tmp/declared" "$tmp/extensions" >"$tmp/wanted"
grep -v '^#' "$list" | grep . | grep -v '=' | sort >"$tmp/listed"

problems=0
missing=$(comm -23 "$tmp/wanted" "$tmp/listed")
extra=$(comm -13 "$tmp/wanted" "$tmp/listed")
if [ -n "$missing" ]; then
  echo "declared in $include but not in $(basename "$list"):"
  echo "$missing"
  problems=1
fi
if [ -n "$extra" ]; then
  echo "in $(basename "$list") but declared nowhere in $include:"
  echo "$extra"
  problems=1
fi
# Every alias names a listed function.
for pair in $(grep -v '^#' "$list" | grep '='); do
  grep -qx "${pair#*=}" "$tmp/listed" || { echo "alias of an unlisted name: $pair"; problems=1; }
done
[ "$problems" -eq 0 ] || exit 1
echo "$(basename "$list") names the $(wc -l <"$tmp/listed") functions the headers declare"
