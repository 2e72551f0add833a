# SPDX-License-Identifier: MIT
# The package's version: the project's one version (its CMakeLists.txt), held equal to
# it by a test.
__version__ = "0.1.0"
