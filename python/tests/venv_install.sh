#!/bin/sh
# SPDX-License-Identifier: MIT
# Usage: venv_install.sh SOURCE_DIR WORK_DIR LIBRARY_DIR
# Installs the package with pip into a fresh virtual environment (no build isolation,
# nothing downloaded) and runs the package's tests there against the installed copy,
# which finds the simulator library through TARNIX_LIBRARY_DIR.
set -eu
src=$1 work=$2 libdir=$3
rm -rf "$work"
# The system's site packages give pytest, setuptools and wheel without a download.
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
# From a copy, so the build leaves nothing in the source tree.
mkdir -p "$work/source"
cp -r "$src/python/pyproject.toml" "$src/python/README.md" "$src/python/tarnix" "$work/source/"
"$work/venv/bin/pip" install --quiet --no-build-isolation --no-index "$work/source"
cd "$work"
where=$("$work/venv/bin/python" -c 'import tarnix; print(tarnix.__file__)')
case $where in
  "$work/venv/"*) ;;
  *) echo "tarnix imported from $where, not from the environment" >&2; exit 1 ;;
esac
"$work/venv/bin/python" -c 'import importlib.metadata as m, tarnix; assert m.version("tarnix") == tarnix.__version__'
TARNIX_TEST_INSTALLED=1 TARNIX_LIBRARY_DIR=$libdir TARNIX_SOURCE_DIR=$src PYTHONDONTWRITEBYTECODE=1 \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$src/python/tests"
