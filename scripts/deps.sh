#!/usr/bin/env bash
# Installs what building and testing Tarnix needs on a Debian machine, skipping what is
# already there.
set -euo pipefail

packages=(cmake make g++ g++-multilib libgtest-dev libgmock-dev googletest libbenchmark-dev
          sigrok-cli ccache clang-format clang)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
