# The Debian package: `cmake --build build --target pacote` builds what it holds (no test or
# benchmark) and writes build/tecora_<version>_amd64.deb with the program, tecora-dbf, their
# manual pages, /usr/share/doc/tecora, the finance schema and a sample installation under
# /usr/share/tecora.
include(GNUInstallDirs)

# Staged by `package` (or cpack) in a tree where the programs were not built, the install would
# stop on a missing file: say what to do instead.
install(CODE "
  foreach(p $<TARGET_FILE:tecora> $<TARGET_FILE:tecora-dbf> $<TARGET_FILE:tecora-dbinit>
            $<TARGET_FILE:tecora-sample-dovane>)
    if(NOT EXISTS \${p})
      message(FATAL_ERROR \"\${p} was not built: make the package with: cmake --build ${CMAKE_BINARY_DIR} --target pacote\")
    endif()
  endforeach()
")

install(TARGETS tecora tecora-dbf RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES sql/schema.sql sql/demo_config.sql sql/demo_dados.sql sql/indices_opcionais.sql
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tecora/sql)
install(FILES packaging/MIRABE.INI.exemplo packaging/LEIAME DESTINATION ${CMAKE_INSTALL_DATADIR}/tecora/exemplo)

# Manual pages, gzipped as Debian keeps them.
set(VERSAO ${PROJECT_VERSION})
foreach(pagina tecora tecora-dbf)
  configure_file(man/${pagina}.1 ${CMAKE_BINARY_DIR}/man/${pagina}.1 @ONLY)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/man/${pagina}.1.gz
    COMMAND gzip -9nfk ${CMAKE_BINARY_DIR}/man/${pagina}.1
    DEPENDS ${CMAKE_BINARY_DIR}/man/${pagina}.1)
  list(APPEND PAGINAS ${CMAKE_BINARY_DIR}/man/${pagina}.1.gz)
endforeach()
add_custom_target(tecora_man ALL DEPENDS ${PAGINAS})
install(FILES ${PAGINAS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# /usr/share/doc/tecora: the copyright (with the licences of the libraries the programs use),
# the changelog and the README, compressed as Debian keeps documents (the copyright never is).
configure_file(packaging/doc/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
configure_file(README.md ${CMAKE_BINARY_DIR}/doc/README.md COPYONLY)
set(DOCUMENTOS)
foreach(doc changelog README.md)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/doc/${doc}.gz
    COMMAND gzip -9nfk ${CMAKE_BINARY_DIR}/doc/${doc}
    DEPENDS ${CMAKE_BINARY_DIR}/doc/${doc})
  list(APPEND DOCUMENTOS ${CMAKE_BINARY_DIR}/doc/${doc}.gz)
endforeach()
add_custom_target(tecora_doc ALL DEPENDS ${DOCUMENTOS})
install(FILES packaging/doc/copyright ${DOCUMENTOS} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tecora)

# The sample installation's database and customs tables, made by the project's own tools
# while the package is staged (nothing of it is kept in the source tree).
install(CODE "
  set(exemplo \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/tecora/exemplo\")
  file(REMOVE_RECURSE \"\${exemplo}/pakiro.fdb\" \"\${exemplo}/dovane\")
  file(MAKE_DIRECTORY \"\${exemplo}/dovane\")
  execute_process(COMMAND $<TARGET_FILE:tecora-dbinit> \"\${exemplo}/pakiro.fdb\"
                          ${PROJECT_SOURCE_DIR}/sql/schema.sql ${PROJECT_SOURCE_DIR}/sql/demo_config.sql
                          ${PROJECT_SOURCE_DIR}/sql/demo_dados.sql
                  OUTPUT_QUIET RESULT_VARIABLE r1)
  execute_process(COMMAND $<TARGET_FILE:tecora-sample-dovane> \"\${exemplo}/dovane\"
                  OUTPUT_QUIET RESULT_VARIABLE r2)
  if(NOT r1 EQUAL 0 OR NOT r2 EQUAL 0)
    message(FATAL_ERROR \"sample installation not made (\${r1}, \${r2})\")
  endif()
  file(CHMOD \"\${exemplo}/pakiro.fdb\" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tecora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tecora")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "batch integration runner of the customs-brokerage product family")
set(CPACK_PACKAGE_DESCRIPTION
    "Imports customs processes, their clients, taxes and fees from the customs system's dBASE\n\
tables into the finance database (Firebird, SQL Server or Access through ODBC) and writes the\n\
receivables and payables interface files for the ACON2000 accounting system. Includes\n\
tecora-dbf, a reader and checker of the customs tables and their Clipper indexes.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tecora <tecora@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The unixODBC driver manager (libodbc2) comes from the linked libraries. The Firebird client
# (libfbclient2) is loaded at run time, and the embedded engine is a plug-in the client loads for
# a local database file, so no linked library names either.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libfbclient2, firebird3.0-server-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "firebird3.0-utils, tdsodbc, odbc-mdbtools")
# `package` (through `install`) would build every target first, the tests and benchmarks
# included; `pacote` builds what the package holds and nothing else, then makes it.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
set(PROGRAMAS_DO_PACOTE tecora tecora-dbf tecora-dbinit tecora-sample-dovane tecora_man tecora_doc)
add_custom_target(pacote
  COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Debian package (tests and benchmarks are not built)"
  VERBATIM)
add_dependencies(pacote ${PROGRAMAS_DO_PACOTE})
