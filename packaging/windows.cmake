# The Windows package: `bash scripts/windows.sh --package` writes
# build-windows/tecora-<version>-win64.zip: tecora.exe, tecora-dbf.exe (debug information
# stripped), the README and a sample INI file with Windows paths and line ends; and, where
# makensis is installed, the installer build-windows/tecora-<version>-setup.exe with the same files.
set(VERSAO ${PROJECT_VERSION})
set(PACOTE_WIN ${CMAKE_BINARY_DIR}/pacote/tecora-${VERSAO})
configure_file(packaging/MIRABE.INI.windows ${PACOTE_WIN}/MIRABE.INI.exemplo @ONLY
               NEWLINE_STYLE DOS)
configure_file(README.md ${PACOTE_WIN}/README.md COPYONLY)
add_custom_target(package_windows
  COMMAND ${CMAKE_STRIP} -o ${PACOTE_WIN}/tecora.exe $<TARGET_FILE:tecora>
  COMMAND ${CMAKE_STRIP} -o ${PACOTE_WIN}/tecora-dbf.exe $<TARGET_FILE:tecora-dbf>
  COMMAND ${CMAKE_COMMAND} -E tar cf ${CMAKE_BINARY_DIR}/tecora-${VERSAO}-win64.zip --format=zip
          tecora-${VERSAO}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/pacote
  DEPENDS tecora tecora-dbf
  COMMENT "tecora-${VERSAO}-win64.zip"
  VERBATIM)
find_program(MAKENSIS makensis)
if(MAKENSIS)
  add_custom_command(TARGET package_windows POST_BUILD
    COMMAND ${MAKENSIS} -V2 -DVERSAO=${VERSAO} -DPASTA=${PACOTE_WIN}
            -DSAIDA=${CMAKE_BINARY_DIR}/tecora-${VERSAO}-setup.exe
            ${PROJECT_SOURCE_DIR}/packaging/tecora.nsi
    COMMENT "tecora-${VERSAO}-setup.exe"
    VERBATIM)
endif()
