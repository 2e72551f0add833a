#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the library's families of wrappers out as plain source, so that a reader (or
# grep, or ctags) finds each one's definition by its name. Each family keeps its one list
# (an X-macro table: in its public header where code outside the library goes over the
# family too, here otherwise); this expands the table through the C preprocessor and
# clang-format, and the result is committed. With --check it only compares and fails when
# a committed file is stale.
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

# --- Serial ports: com1_x to com4_x -----------------------------------------------------
# The list of per-port operations lives here, the one place it is written; com.h declares
# each form written out.
generate src/com_wrappers.cpp com.h \
'// SPDX-License-Identifier: MIT
// The per-port serial functions: com1_x to com4_x call com_x with the port number 0 to
// 3 first. Written by scripts/gen-wrappers.sh from its list of the port operations; edit
// the list and run the script, not this file. com.h declares each form written out, and
// a definition that strays from its declaration does not compile. Each port formats its
// printf into a buffer of its own and sends it through its own Send.
#include <cstdarg>

#include "com.h"
#include "com_state.h"
#include "export.h"
' \
'// One entry per operation: X(n, port, result, name, parameters, arguments after the port).
#define TARNIX_COM_PORT_FORMS(X, n, port)                                                    \
  X(n, port, bool, Init, (int duplex), (duplex))                                             \
  X(n, port, void, Close, (void), ())                                                        \
  X(n, port, bool, InUse, (void), ())                                                        \
  X(n, port, bool, SetBaud, (unsigned int code), (code))                                     \
  X(n, port, bool, SetFormat, (int bytesize, int stopbit, int parity),                       \
    (bytesize, stopbit, parity))                                                             \
  X(n, port, void, EnableTurboMode, (void), ())                                              \
  X(n, port, void, DisableTurboMode, (void), ())                                             \
  X(n, port, bool, IsTurboMode, (void), ())                                                  \
  X(n, port, bool, Send, (const unsigned char* buf, int len), (buf, len))                    \
  X(n, port, bool, Write, (unsigned char byte), (byte))                                      \
  X(n, port, bool, Receive, (unsigned char* buf, int len), (buf, len))                       \
  X(n, port, unsigned int, Read, (void), ())                                                 \
  X(n, port, int, QueryRFIFO, (void), ())                                                    \
  X(n, port, bool, ClearRFIFO, (void), ())                                                   \
  X(n, port, bool, ClearWFIFO, (void), ())                                                   \
  X(n, port, bool, FlushWFIFO, (void), ())                                                   \
  X(n, port, bool, kbhit, (void), ())                                                        \
  X(n, port, unsigned int, getch, (void), ())                                                \
  X(n, port, bool, ServoTRX, (const unsigned char* sbuf, int slen, unsigned char* rbuf,      \
    int rlen), (sbuf, slen, rbuf, rlen))
#define TARNIX_COM_MORE(...) __VA_OPT__(, ) __VA_ARGS__
#define TARNIX_COM_NAME(x) TARNIX_COM_QUOTE(x)
#define TARNIX_COM_QUOTE(x) #x
#define TARNIX_COM_DEFINE_FORM(n, port, result, name, params, args) \
  TARNIX_API result com##n##_##name params { return com_##name(port TARNIX_COM_MORE args); } @@
#define TARNIX_COM_DEFINE_PORT(n, port)                                                   \
  TARNIX_COM_PORT_FORMS(TARNIX_COM_DEFINE_FORM, n, port)                                  \
  TARNIX_API bool com##n##_printf(const char* fmt, ...) { @@ char text[512]; @@           \
  va_list ap; @@ va_start(ap, fmt); @@ int len = tarnix::com::format(text, fmt, ap); @@   \
  va_end(ap); @@                                                                          \
  if (len < 0) return !tarnix::com::refuse_format(port, TARNIX_COM_NAME(com##n##_printf)); @@ \
  return com##n##_Send(reinterpret_cast<const unsigned char*>(text), len); @@ } @@
TARNIX_GENERATED_BEGIN
TARNIX_COM_DEFINE_PORT(1, 0)
TARNIX_COM_DEFINE_PORT(2, 1)
TARNIX_COM_DEFINE_PORT(3, 2)
TARNIX_COM_DEFINE_PORT(4, 3)
TARNIX_GENERATED_END'

exit "$status"
