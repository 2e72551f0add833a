# SPDX-License-Identifier: MIT
# Read by CMake after its compiler settings (CMAKE_USER_MAKE_RULES_OVERRIDE of the mingw
# toolchain file): include directories become quote-only, so <io.h> is the C runtime's.
# Directories marked SYSTEM (GoogleTest's) stay on the ordinary search path.
set(CMAKE_INCLUDE_FLAG_C "-iquote ")
set(CMAKE_INCLUDE_FLAG_CXX "-iquote ")
