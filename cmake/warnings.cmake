# SPDX-License-Identifier: MIT
# One set of warnings for every target of the project; CI turns them into errors.
add_library(tarnix_warnings INTERFACE)
target_compile_options(tarnix_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>
  $<$<BOOL:${TARNIX_WERROR}>:-Werror>)
