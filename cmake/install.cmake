# What `cmake --install` puts where, and on Linux the Debian package that CPack makes of it.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME tolvak)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the tolvak authors")
set(CPACK_PACKAGE_CONTACT "the tolvak authors <maintainers@tolvak.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "merge command-line arguments into a text template")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/COPYING)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # The program and its documents; tools/release puts the 32- and 64-bit programs of two
  # builds together in the Windows zip.
  install(TARGETS tolvak RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES README.md COPYING DESTINATION .)
else()
  # The manual and the change log as Debian keeps them: gzipped with no name or time
  # stamp inside, so that the same sources give the same bytes.
  configure_file(doc/tolvak.1.in tolvak.1 @ONLY)
  add_custom_command(OUTPUT tolvak.1.gz COMMAND gzip -9n -c tolvak.1 > tolvak.1.gz
    DEPENDS ${PROJECT_BINARY_DIR}/tolvak.1)
  add_custom_command(OUTPUT changelog.gz
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/doc/changelog > changelog.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/changelog)
  add_custom_target(tolvak_documents ALL DEPENDS tolvak.1.gz changelog.gz)
  install(TARGETS tolvak RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped program also ships without the .comment section, which names the
  # compilers; its .note sections stay: the build ID lets a debugger find its symbols.
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tolvak\")
  endif()")
  install(FILES ${PROJECT_BINARY_DIR}/tolvak.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The licence is the system's own copy, which the copyright file names.
  install(FILES README.md doc/copyright ${PROJECT_BINARY_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Worked out from the binary by dpkg-shlibdeps, which looks for the libraries of
  # DEB_HOST_ARCH; a cross build is a package of that architecture. tools/release sets it.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(CMAKE_CROSSCOMPILING AND DEFINED ENV{DEB_HOST_ARCH})
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE $ENV{DEB_HOST_ARCH})
  endif()
  set(CPACK_PACKAGE_DESCRIPTION "tolvak is a filter that copies a text template from standard input to
standard output and writes a command-line argument wherever the template holds
an escape such as %1. It is exact with every byte, streams at close to the
speed of cat, and reports every failure to read or write with a non-zero exit
status.")
  include(CPack)
endif()
