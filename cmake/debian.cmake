# SPDX-License-Identifier: MIT
# Debian packages through CPack (`cpack -G DEB` in a build directory configured with the
# prefix /usr, as the `package` preset does), split the way Debian lays a library out:
#
#   libtarnix0       the real board's shared library (SONAME libtarnix.so.0)
#   libtarnix-sim0   the simulated board's shared library (SONAME libtarnix_sim.so.0)
#   libtarnix-dev    headers, pkg-config and CMake files, the .so links, the module
#                    objects and the static archives
#   tarnix           the command-line tool, its manual page, bash completion, the scenes
#                    and the documentation
#   python3-tarnix   the Python package
#
# Each carries the licence as /usr/share/doc/<package>/copyright and a changelog.Debian.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Debian packages want the prefix /usr (the package preset): packages of "
                 "this build put the libraries in /usr/${CMAKE_INSTALL_LIBDIR}")
endif()

set(TARNIX_PACKAGE_CONTACT "The Tarnix developers <tarnix-developers@lists.tarnix.org>"
    CACHE STRING "Maintainer named in the Debian packages")
set(TARNIX_DEBIAN_RELEASE 1 CACHE STRING "Debian revision of the packages")
set(TARNIX_DEBIAN_VERSION ${PROJECT_VERSION}-${TARNIX_DEBIAN_RELEASE})

set(_deb_components runtime simruntime dev tool python)
set(_deb_name_runtime libtarnix0)
set(_deb_name_simruntime libtarnix-sim0)
set(_deb_name_dev libtarnix-dev)
set(_deb_name_tool tarnix)
set(_deb_name_python python3-tarnix)

configure_file(packaging/debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian @ONLY)
find_program(TARNIX_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
  COMMAND ${TARNIX_GZIP} -9nkf ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian VERBATIM)
add_custom_target(tarnix-debian-changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
foreach(_component IN LISTS _deb_components)
  install(FILES packaging/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_deb_name_${_component}}
          COMPONENT ${_component})
  string(TOUPPER ${_component} _up)
  set(CPACK_DEBIAN_${_up}_PACKAGE_NAME ${_deb_name_${_component}})
endforeach()
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarnix COMPONENT tool)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarnix/docs COMPONENT tool
        FILES_MATCHING PATTERN "*.md")
install(FILES docs/python.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/python3-tarnix
        COMPONENT python)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnix)
set(CPACK_PACKAGE_VENDOR "The Tarnix developers")
set(CPACK_PACKAGE_CONTACT "${TARNIX_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Packages install under /usr whatever the build's own prefix; the package preset also
# gives the libraries their multiarch directory.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${_deb_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TARNIX_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)

set(_same "(= ${TARNIX_DEBIAN_VERSION})")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_SIMRUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# A shlibs file and the ldconfig trigger in each package that holds a shared library, so
# that other packages get the right dependency on it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
set(CPACK_DEBIAN_SIMRUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libtarnix0 ${_same}, libtarnix-sim0 ${_same}")
# The tool and the Python package open the libraries at run time (the real board's or
# the simulator's, as asked), so no linker-made dependency names them.
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libtarnix0 ${_same}, libtarnix-sim0 ${_same}")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, libtarnix0 ${_same}, libtarnix-sim0 ${_same}")

set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"I/O library for the Vantrel robot controller
Tarnix drives the devices of the Vantrel, an x86 single-board robot
controller, through flat C functions: RC servos and servos that report their
position, PWM trains, the AD79x8 converter over SPI, I2C as master or slave
(controller or bit-banged) and the serial ports, including half-duplex servo
buses. It reaches every register through x86 port I/O and PCI configuration
cycles.
.
This package holds the shared library for the real board.")
set(CPACK_DEBIAN_SIMRUNTIME_DESCRIPTION
"I/O library for the Vantrel robot controller, on a simulated board
Tarnix drives the devices of the Vantrel, an x86 single-board robot
controller, through flat C functions. This variant of the library runs the
same programs on a register-level simulator of the board: simulated
controllers and devices (range finder, EEPROM, converters, plain, feedback
and smart servos) in deterministic virtual time, with VCD traces that
PulseView, GTKWave and sigrok-cli read.
.
This package holds the shared library of the simulated board.")
set(CPACK_DEBIAN_DEV_DESCRIPTION
"I/O library for the Vantrel robot controller - development files
Tarnix drives the devices of the Vantrel, an x86 single-board robot
controller, through flat C functions, on the real board or on a simulated
one.
.
This package holds the C headers, the pkg-config and CMake package files,
the module object files and the static archives they link with.")
set(CPACK_DEBIAN_TOOL_DESCRIPTION
"command-line tool for the Vantrel robot controller
The tarnix tool reaches the devices of the Vantrel board (or, with --sim,
of a simulated board) from the shell: I2C detect, get, set, dump and
transfer, the AD79x8 converter, PWM trains, RC servos, GPIO pins and the
serial ports, one command at a time or as a script in its shell.
.
This package also holds the example scenes of the simulated board and the
documentation.")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
"Python access to the Vantrel robot controller's I/O library
The tarnix Python package reaches the Tarnix library (on the real board or
on the simulated one) through ctypes: every C function and constant, context
managers for each module and the simulated board's scene API.")
include(CPack)
