#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building and testing Tarnix needs on a Debian machine, skipping what is
# already there.
set -euo pipefail

packages=(cmake make g++ g++-multilib libgtest-dev libgmock-dev googletest libbenchmark-dev
          sigrok-cli ccache clang-format clang pkg-config dpkg-dev
          libcli11-dev nlohmann-json3-dev libtomlplusplus-dev libedit-dev python3 python3-pytest
          lintian man-db python3-venv python3-setuptools python3-wheel python3-pip mypy
          libcpp-httplib-dev chromium chromium-driver python3-selenium)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Windows build (scripts/windows.sh): the i686 mingw-w64 cross compiler and 32-bit wine.
windows=()
command -v i686-w64-mingw32-g++-posix >/dev/null || windows+=(g++-mingw-w64-i686-posix)
dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed" || windows+=(wine32:i386 wine)
if [ ${#windows[@]} -gt 0 ]; then
  echo "installing: ${windows[*]}"
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${windows[@]}"
fi
