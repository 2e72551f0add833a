#!/bin/sh
# SPDX-License-Identifier: MIT
# Usage: check_ce_image.sh OBJDUMP NM DLL COREDLL_DEF [TWIN BOARD_DLL_NAME]
# Fails unless DLL is an image a Windows CE 6 device on x86 can load as it is:
# - machine i386, Subsystem 9 (Windows CE GUI), subsystem version 6.0;
# - imports from COREDLL.dll only, by name, exactly the functions of COREDLL_DEF;
# - no TLS directory, no static initializers (an empty constructor list, no .CRT
#   section), and its own DllMain as the entry point.
# With TWIN: the twin imports what DLL imports, plus functions of BOARD_DLL_NAME (the
# simulated board), and nothing else.
set -eu
objdump=$1 nm=$2 dll=$3 def=$4 twin=${5:-} board=${6:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
problems=0
fail() {
  echo "$(basename "$dll"): $*"
  problems=$((problems + 1))
}

# "DLL Name: X" opens the list of X's imports; each import is "vma hint name".
imports() {
  "$objdump" -p "$1" | awk '
    /^[[:space:]]*DLL Name:/ { dll = $3; next }
    dll != "" && /^[[:space:]]*$/ { dll = ""; next }
    dll != "" && $1 ~ /^[0-9a-f]+$/ && NF == 3 { print dll, $3; next }
    dll != "" && $1 ~ /^[0-9a-f]+$/ && NF == 2 { print dll, "<ordinal " $2 ">" }'
}

"$objdump" -p "$dll" >"$tmp/dump"
"$objdump" -f "$dll" >"$tmp/head"
grep -q 'file format pei-i386' "$tmp/head" && grep -q 'architecture: i386' "$tmp/head" ||
  fail "not an i386 image"
field() { awk -v k="$1" '$1 == k { print $2; exit }' "$tmp/dump"; }
[ "$(field Subsystem)" = 00000009 ] || fail "subsystem $(field Subsystem), not 9 (Windows CE GUI)"
[ "$(field MajorSubsystemVersion)" = 6 ] && [ "$(field MinorSubsystemVersion)" = 0 ] ||
  fail "subsystem version $(field MajorSubsystemVersion).$(field MinorSubsystemVersion), not 6.0"

imports "$dll" >"$tmp/imports"
awk '{ print $1 }' "$tmp/imports" | sort -u >"$tmp/dlls"
[ "$(cat "$tmp/dlls")" = COREDLL.dll ] || fail "imports from $(tr '\n' ' ' <"$tmp/dlls"), not COREDLL.dll alone"
awk '$1 == "COREDLL.dll" { print $2 }' "$tmp/imports" | sort >"$tmp/used"
sed -n 's/^[[:space:]]\{1,\}\([A-Za-z_][A-Za-z0-9_]*\)\(@[0-9]*\)\{0,1\}[[:space:]]*$/\1/p' "$def" | sort >"$tmp/listed"
missing=$(comm -13 "$tmp/listed" "$tmp/used")
unused=$(comm -23 "$tmp/listed" "$tmp/used")
[ -z "$missing" ] || fail "imports names $(basename "$def") does not list: $missing"
[ -z "$unused" ] || fail "does not import these names of $(basename "$def"): $unused"

# Data directory 9 is the TLS directory.
tls=$(awk '$1 == "Entry" && $2 == "9" { print $3 $4 }' "$tmp/dump")
[ "$tls" = 0000000000000000 ] || fail "has a TLS directory"
"$objdump" -h "$dll" >"$tmp/sections"
grep -Eq '^ *[0-9]+ \.(tls|CRT)' "$tmp/sections" && fail "has a .tls or .CRT section"

# The linker puts every constructor between __CTOR_LIST__'s -1 and its closing 0.
"$nm" "$dll" >"$tmp/symbols"
address() { awk -v s="$1" '$3 == s { print $1; exit }' "$tmp/symbols"; }
ctors=$(address ___CTOR_LIST__) dtors=$(address ___DTOR_LIST__)
if [ -z "$ctors" ] || [ -z "$dtors" ]; then
  fail "no symbols to find the constructor list by"
elif [ $((0x$dtors - 0x$ctors)) -ne 8 ]; then
  fail "has $(((0x$dtors - 0x$ctors - 8) / 4)) static constructor(s)"
fi
entry=$(field AddressOfEntryPoint) base=$(field ImageBase) main=$(address _DllMain)
if [ -z "$main" ] || [ $((0x$entry + 0x$base)) -ne $((0x$main)) ]; then
  fail "the entry point is not the library's DllMain"
fi

if [ -n "$twin" ]; then
  imports "$twin" >"$tmp/twin"
  awk '$1 == "COREDLL.dll" { print $2 }' "$tmp/twin" | sort >"$tmp/twin_used"
  cmp -s "$tmp/used" "$tmp/twin_used" ||
    fail "its twin imports other functions of COREDLL.dll: $(comm -3 "$tmp/used" "$tmp/twin_used" | tr -d '\t' | tr '\n' ' ')"
  others=$(awk -v b="$board" '$1 != "COREDLL.dll" && $1 != b { print $1 }' "$tmp/twin" | sort -u)
  [ -z "$others" ] || fail "its twin imports from $others"
  awk -v b="$board" '$1 == b { print $2 }' "$tmp/twin" | sort >"$tmp/board"
  [ -s "$tmp/board" ] || fail "its twin imports nothing from $board"
  grep -qv '^board_' "$tmp/board" && fail "its twin takes more than the board's hooks: $(grep -v '^board_' "$tmp/board" | tr '\n' ' ')"
fi

if [ "$problems" -ne 0 ]; then
  echo "$problems problem(s) with $(basename "$dll")"
  exit 1
fi
echo "$(basename "$dll"): i386, Windows CE 6.0 GUI, DllMain its entry point, no TLS, no initializers," \
  "$(wc -l <"$tmp/used") functions of COREDLL.dll by name${twin:+; its twin adds $(wc -l <"$tmp/board") of $board}"
