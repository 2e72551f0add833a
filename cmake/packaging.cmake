# SPDX-License-Identifier: MIT
# What `cmake --install` puts beside the two shared libraries and their headers (their
# own install rules are in src/ and sim/): the CMake package and the pkg-config files,
# the four module object files of the real-board build with the rest of the library
# they link with, and a Debian package through CPack.
#
# Only the Linux build installs this way; the Windows CE build ships its DLL alone.
if(NOT TARGET tarnix_platform_linux)
  return()
endif()
include(CMakePackageConfigHelpers)

set(TARNIX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tarnix)
set(TARNIX_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# The module objects and the two archives they link with live in a directory of their
# own, so a plain -ltarnix never picks a static archive instead of the shared library.
set(TARNIX_INSTALL_OBJECTDIR ${CMAKE_INSTALL_LIBDIR}/tarnix)

# --- Module objects -------------------------------------------------------------------
# ad79x8, pwmdx, i2cdx and spidx ship as object files of the Linux build, one per
# module. A program links the ones it uses with one of the archives below, which hold
# every other module and a platform layer: tarnix_rest the real board's, tarnix_sim_rest
# the simulated board's. The four modules are left out of both archives, so no symbol
# is defined twice whichever objects a program picks. The modules are platform-free, so
# the same four objects serve both archives.
set(TARNIX_OBJECT_MODULES ad79x8 pwmdx i2cdx spidx)
foreach(_module IN LISTS TARNIX_OBJECT_MODULES)
  # Each of these modules must stay one source: its object file is the module.
  file(GLOB _module_parts ${PROJECT_SOURCE_DIR}/src/${_module}_*.cpp)
  if(_module_parts)
    message(FATAL_ERROR "${_module} ships as one object file; merge ${_module_parts} into src/${_module}.cpp")
  endif()
endforeach()
list(JOIN TARNIX_OBJECT_MODULES "|" _tarnix_object_alternatives)
set(_tarnix_object_regex "/(${_tarnix_object_alternatives})\\.cpp\\.o$")
set(_tarnix_rest_modules
    "$<FILTER:$<TARGET_OBJECTS:tarnix_modules>,EXCLUDE,${_tarnix_object_regex}>")

add_library(tarnix_rest STATIC ${_tarnix_rest_modules} $<TARGET_OBJECTS:tarnix_platform_linux>)
add_library(tarnix_sim_rest STATIC ${_tarnix_rest_modules} $<TARGET_OBJECTS:tarnix_sim_objects>)
add_dependencies(tarnix_rest tarnix_modules tarnix_platform_linux)
add_dependencies(tarnix_sim_rest tarnix_modules tarnix_sim_objects)
set_target_properties(tarnix_rest tarnix_sim_rest PROPERTIES LINKER_LANGUAGE CXX)
install(TARGETS tarnix_rest tarnix_sim_rest ARCHIVE DESTINATION ${TARNIX_INSTALL_OBJECTDIR}
        COMPONENT dev)
# The C++ runtime the archives' code needs, named in the CMake package so that a program
# linked by the C compiler gets it too (the C library and libgcc it links anyway).
set(TARNIX_CXX_RUNTIME ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_ITEM TARNIX_CXX_RUNTIME c gcc gcc_s)
list(REMOVE_DUPLICATES TARNIX_CXX_RUNTIME)

foreach(_module IN LISTS TARNIX_OBJECT_MODULES)
  install(FILES "$<FILTER:$<TARGET_OBJECTS:tarnix_modules>,INCLUDE,/${_module}\\.cpp\\.o$>"
          DESTINATION ${TARNIX_INSTALL_OBJECTDIR} RENAME ${_module}.o COMPONENT dev)
endforeach()
# Installed without their debugging sections (the build keeps them): a program still
# links from them, and the development package stays small.
install(CODE "
  file(GLOB _installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TARNIX_INSTALL_OBJECTDIR}/*\")
  foreach(_file IN LISTS _installed)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug \"\${_file}\" RESULT_VARIABLE _rc)
    if(_rc)
      message(FATAL_ERROR \"cannot strip \${_file}\")
    endif()
  endforeach()" COMPONENT dev)

# --- CMake package --------------------------------------------------------------------
install(EXPORT TarnixTargets NAMESPACE Tarnix:: DESTINATION ${TARNIX_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(cmake/TarnixConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/TarnixConfig.cmake
  INSTALL_DESTINATION ${TARNIX_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR TARNIX_INSTALL_OBJECTDIR)
# Until the first release with a stable interface (1.0), only the same minor version
# promises what a program was built against.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TarnixConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TarnixConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/TarnixConfigVersion.cmake
        DESTINATION ${TARNIX_INSTALL_CMAKEDIR} COMPONENT dev)

# --- pkg-config -----------------------------------------------------------------------
# The files find the prefix from where they lie, so an installation moved elsewhere (or
# made with `cmake --install --prefix`) still gives the right paths.
file(RELATIVE_PATH TARNIX_PC_TO_PREFIX /prefix/${TARNIX_INSTALL_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" TARNIX_PC_TO_PREFIX "${TARNIX_PC_TO_PREFIX}")
foreach(_pc tarnix tarnix_sim)
  configure_file(cmake/${_pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${_pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${_pc}.pc DESTINATION ${TARNIX_INSTALL_PKGCONFIGDIR}
          COMPONENT dev)
endforeach()

# --- Example scenes -------------------------------------------------------------------
# The scenes the docs and `tarnix --sim --scene` speak of, for users without the tree.
install(DIRECTORY scenes/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnix/scenes COMPONENT tool
        FILES_MATCHING PATTERN "*.toml")

include(cmake/debian.cmake)
