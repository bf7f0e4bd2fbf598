# The Windows package: `bash scripts/windows.sh --package` (and --test) writes
# build-windows/tecora-<version>-win64.zip: tecora.exe, tecora-dbf.exe (debug information
# stripped), the README, a sample INI file with Windows paths and line ends and LICENCAS.txt;
# and, with wixl (Debian's msitools), the installer build-windows/tecora-<version>-win64.msi
# with the same files (packaging/tecora.wxs).
set(VERSAO ${PROJECT_VERSION})
set(PACOTE_WIN ${CMAKE_BINARY_DIR}/pacote/tecora-${VERSAO})
configure_file(packaging/MIRABE.INI.windows ${PACOTE_WIN}/MIRABE.INI.exemplo @ONLY
               NEWLINE_STYLE DOS)
configure_file(README.md ${PACOTE_WIN}/README.md COPYONLY)

# The licences of what is linked in statically: the MinGW-w64 runtime and winpthreads, GCC's
# libstdc++ and libgcc (GPL 3 with the runtime library exception), as Debian ships their texts.
set(LICENCAS_DEBIAN
    /usr/share/doc/mingw-w64-x86-64-dev/copyright
    /usr/share/doc/g++-mingw-w64-x86-64-posix/copyright
    /usr/share/common-licenses/GPL-3)
file(READ packaging/LICENCAS.cabecalho LICENCAS)
foreach(arquivo ${LICENCAS_DEBIAN})
  if(NOT EXISTS ${arquivo})
    message(FATAL_ERROR "${arquivo} not found: install the MinGW-w64 packages (scripts/windows.sh)")
  endif()
  file(READ ${arquivo} texto)
  string(APPEND LICENCAS "\n==== ${arquivo}\n\n${texto}")
endforeach()
# Windows line ends, so that Notepad shows the lines.
string(REPLACE "\n" "\r\n" LICENCAS "${LICENCAS}")
file(WRITE ${PACOTE_WIN}/LICENCAS.txt "${LICENCAS}")

add_custom_target(package_windows
  COMMAND ${CMAKE_STRIP} -o ${PACOTE_WIN}/tecora.exe $<TARGET_FILE:tecora>
  COMMAND ${CMAKE_STRIP} -o ${PACOTE_WIN}/tecora-dbf.exe $<TARGET_FILE:tecora-dbf>
  COMMAND ${CMAKE_COMMAND} -E tar cf ${CMAKE_BINARY_DIR}/tecora-${VERSAO}-win64.zip --format=zip
          tecora-${VERSAO}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/pacote
  DEPENDS tecora tecora-dbf
  COMMENT "tecora-${VERSAO}-win64.zip"
  VERBATIM)
find_program(WIXL wixl)
if(WIXL)
  # wixl takes the files' Source paths relative to the folder it runs in.
  configure_file(src/platform/win32/tecora.ico ${CMAKE_BINARY_DIR}/pacote/tecora.ico COPYONLY)
  add_custom_command(TARGET package_windows POST_BUILD
    COMMAND ${WIXL} -a x64 -D Versao=${VERSAO} -D Pasta=tecora-${VERSAO} -D Icone=tecora.ico
            -o ${CMAKE_BINARY_DIR}/tecora-${VERSAO}-win64.msi
            ${PROJECT_SOURCE_DIR}/packaging/tecora.wxs
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/pacote
    COMMENT "tecora-${VERSAO}-win64.msi"
    VERBATIM)
endif()
