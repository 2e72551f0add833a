# SPDX-License-Identifier: MIT
# The manual page and the bash completion script, both written from the built tool
# itself (its --help texts and its command table), so they cannot fall behind it.
find_program(TARNIX_GZIP gzip REQUIRED)
set(_tarnix_manual ${CMAKE_CURRENT_BINARY_DIR}/tarnix.1)
set(_tarnix_completion ${CMAKE_CURRENT_BINARY_DIR}/tarnix.bash)
add_custom_command(
  OUTPUT ${_tarnix_manual}.gz
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/make-man.sh $<TARGET_FILE:tarnix-tool> ${PROJECT_VERSION}
          ${_tarnix_manual}
  COMMAND ${TARNIX_GZIP} -9nf ${_tarnix_manual}
  DEPENDS tarnix-tool ${CMAKE_CURRENT_SOURCE_DIR}/make-man.sh
  COMMENT "Writing the tarnix(1) manual page from the tool's help"
  VERBATIM)
add_custom_command(
  OUTPUT ${_tarnix_completion}
  COMMAND sh -c "\"$0\" --bash-completion > \"$1\"" $<TARGET_FILE:tarnix-tool>
          ${_tarnix_completion}
  DEPENDS tarnix-tool
  COMMENT "Writing the tool's bash completion from its command table"
  VERBATIM)
add_custom_target(tarnix-manual ALL DEPENDS ${_tarnix_manual}.gz ${_tarnix_completion})
install(FILES ${_tarnix_manual}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
install(FILES ${_tarnix_completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME tarnix COMPONENT tool)
