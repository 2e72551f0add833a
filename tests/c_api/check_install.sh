#!/bin/sh
# SPDX-License-Identifier: MIT
# Usage: check_install.sh CMAKE BUILD_DIR CC
# Installs into a scratch prefix and builds a C11 program against the installed headers
# and library: headers must land under include/tarnix/, where generic names such as
# common.h and io.h cannot collide with other packages.
set -eu
cmake=$1 build=$2 cc=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for h in tarnix.h common.h io.h sim/simboard.h; do
  [ -f "$prefix/include/tarnix/$h" ] || { echo "missing include/tarnix/$h"; exit 1; }
done
[ ! -e "$prefix/include/common.h" ] || { echo "common.h installed outside include/tarnix"; exit 1; }
cat >"$prefix/probe.c" <<'C'
#include <tarnix/tarnix.h>
int main(void) { return tarnix_GetVTVer() == 100 ? 0 : 1; }
C
libdir=$(ls -d "$prefix"/lib*/ | head -n 1)
"$cc" -std=c11 -Wall -Wextra -Werror ${CFLAGS_EXTRA:-} -o "$prefix/probe" "$prefix/probe.c" -I"$prefix/include" -L"$libdir" -ltarnix_sim
LD_LIBRARY_PATH="$libdir" "$prefix/probe"
echo "install layout: ok"
