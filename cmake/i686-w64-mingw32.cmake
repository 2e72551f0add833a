# SPDX-License-Identifier: MIT
# Cross build for 32-bit Windows with Debian's mingw-w64 (the POSIX thread model, whose
# C++ runtime has std::thread and std::mutex), for the project of cmake/windows.
# scripts/windows.sh uses it; programs built with it run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TARNIX_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TARNIX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNIX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNIX_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${TARNIX_MINGW_PREFIX}-objdump CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${TARNIX_MINGW_PREFIX}-dlltool CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${TARNIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs carry their C and C++ runtimes and the thread library, so wine needs no DLL
# from the toolchain's directories. (Tarnix_CE.dll and its twin are linked without any:
# src/platform/wince/CMakeLists.txt.)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# printf and friends are mingw's C99 ones (%zu, %lld), linked into every program (not into
# Tarnix_CE.dll, which carries no runtime and formats with the system's). The format
# attributes of the public headers name `printf`, which this compiler checks against the
# Microsoft runtime's older dialect; the same calls are checked by the Linux builds, so
# the check is off here.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1 -Wno-format")
#
# Every C++ file starts with <cstddef>: with this toolchain std::max_align_t is 8- or
# 16-byte aligned depending on which header defines it first (mingw's <stddef.h> or the
# compiler's, reached through <cstdint>), and a class that uses its alignment would have
# two layouts in one program.
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1 -Wno-format -include cstddef")

# The project's headers are reached only by #include "..." (-iquote): the public io.h must
# not stand in for the C runtime's <io.h>, which the runtime's own headers include.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/mingw-quote-includes.cmake)
