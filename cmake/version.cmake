# SPDX-License-Identifier: MIT
# The one version of Tarnix is the top-level project's (CMakeLists.txt). A project that
# builds part of the tree on its own (the Windows build) reads it from there, so no
# second number can drift. Writes tarnix_version.h into TARNIX_GENERATED_INCLUDE_DIR.
if(PROJECT_NAME STREQUAL "tarnix")
  set(TARNIX_VERSION ${PROJECT_VERSION})
else()
  file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../CMakeLists.txt _tarnix_project_line
       REGEX "^project\\(tarnix VERSION ")
  string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" TARNIX_VERSION "${_tarnix_project_line}")
  if(NOT TARNIX_VERSION)
    message(FATAL_ERROR "no version in the top-level CMakeLists.txt's project() line")
  endif()
endif()
string(REPLACE "." ";" _tarnix_version_parts ${TARNIX_VERSION})
list(GET _tarnix_version_parts 0 TARNIX_VERSION_MAJOR)
list(GET _tarnix_version_parts 1 TARNIX_VERSION_MINOR)
list(GET _tarnix_version_parts 2 TARNIX_VERSION_PATCH)

set(TARNIX_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tarnix_version.h.in
               ${TARNIX_GENERATED_INCLUDE_DIR}/tarnix_version.h @ONLY)
# Every target of the tree sees it beside the public headers; it installs with them.
include_directories(${TARNIX_GENERATED_INCLUDE_DIR})
