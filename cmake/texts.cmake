# The texts that go with a program: a short README in every download and
# installed tree, with the project's address (CMakeLists.txt); the
# manual page and the license; the Windows program's version resource;
# and the forms the distributions want of them, for their packages alone
# (the debian and rpm components, which cmake/cpack-contents.cmake puts
# into those packages). Each template's values are set beside it.
#
# Included by CMakeLists.txt after cmake/packages.cmake, whose layout of
# an installed tree (text_directory) and package file name it reads. It
# sets the global property MULTIPLY_COPYRIGHT, LICENSE's copyright line,
# for the tests.

get_property(programs GLOBAL PROPERTY MULTIPLY_PROGRAMS)
file(READ doc/description.txt description)
execute_process(COMMAND "${PYTHON3}" cmake/license.py LICENSE copyright-line WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
  OUTPUT_VARIABLE copyright OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set_property(GLOBAL PROPERTY MULTIPLY_COPYRIGHT "${copyright}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE doc/description.txt)

if(WIN32)
  # A Windows program carries its version, name and copyright where Windows
  # and installers read them, and a manifest: it runs as the user who
  # starts it, on Windows 7 to 11. (multiply.rc.in: the project's facts,
  # and copyright.)
  enable_language(RC)
  configure_file(src/multiply.rc.in multiply.rc @ONLY)
  set_property(SOURCE "${CMAKE_CURRENT_BINARY_DIR}/multiply.rc"
    APPEND PROPERTY OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/src/multiply.manifest")
  foreach(program IN LISTS programs)
    target_sources(${program} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/multiply.rc")
  endforeach()

  # Unpacked or installed, the program and its texts stand side by side,
  # as .txt files with CRLF line ends, which every Windows editor opens.
  # README.Windows.in: the project's facts; windows, the platform as it
  # declares itself; msi, its installer's name; folder, where that puts
  # the program: a 32-bit installer, on 64-bit Windows, in the 32-bit
  # programs' folder; and description.
  get_property(windows GLOBAL PROPERTY MULTIPLY_PLATFORM_DESCRIPTION)
  get_property(msi_arch GLOBAL PROPERTY MULTIPLY_PLATFORM_MSI_ARCH)
  if(NOT windows)
    set(windows "Windows on ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  set(msi "${CPACK_PACKAGE_FILE_NAME}.msi")
  list(GET MULTIPLY_WINDOWS_FOLDERS 0 folder)  # cmake/packages.cmake's
  if(msi_arch STREQUAL "x86")
    list(GET MULTIPLY_WINDOWS_FOLDERS 1 x86_folder)
    set(folder "${x86_folder} (${folder} on 32-bit Windows)")
  endif()
  # (Twice: NEWLINE_STYLE leaves the line ends of a value it fills in as
  # they are.)
  configure_file(doc/README.Windows.in README.lf @ONLY)
  configure_file("${CMAKE_CURRENT_BINARY_DIR}/README.lf" README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/README.txt" "${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt" DESTINATION .)
  return()
endif()

# README.Linux.in: the project's facts, and description. multiply.1.in:
# the project's facts, and release_date, the day CHANGELOG.md gives the
# newest version, which must be this one (cmake/changelog.py stops
# otherwise).
# (changelog.py writes the packages' changelogs, below, at the same time.)
execute_process(COMMAND "${PYTHON3}" cmake/changelog.py --version ${PROJECT_VERSION} "--maintainer=${MULTIPLY_MAINTAINER}"
    --debian "${CMAKE_CURRENT_BINARY_DIR}/changelog.debian" --rpm "${CMAKE_CURRENT_BINARY_DIR}/changelog.rpm" --date
    CHANGELOG.md
  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE release_date OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS CHANGELOG.md cmake/changelog.py)
configure_file(doc/README.Linux.in README @ONLY)
configure_file(doc/multiply.1.in multiply.1 @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/README" DESTINATION ${text_directory})
# The manual page and the license as an installed tree and the tarball
# have them...
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/multiply.1" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT docs)
install(FILES LICENSE DESTINATION ${text_directory} COMPONENT docs)

# ...and as the distributions want them: the manual page and Debian's
# changelog compressed with gzip -9n (no name, no time stamp), the
# licenses of the program and of what it carries in Debian's
# machine-readable copyright file (cmake/notices.cmake), and the license
# where RPM distributions keep licenses. The changelogs are made from
# CHANGELOG.md (above).
find_program(GZIP gzip REQUIRED)
foreach(page multiply.1 changelog.debian)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND "${GZIP}" -9n --keep --force ${page}
    DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/${page}" VERBATIM)
endforeach()
add_custom_target(distribution-files ALL DEPENDS multiply.1.gz changelog.debian.gz)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/multiply.1.gz"
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/copyright" DESTINATION ${text_directory}
  COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/changelog.debian.gz" DESTINATION ${text_directory}
  RENAME changelog.gz COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/multiply.1.gz"
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT rpm EXCLUDE_FROM_ALL)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/${PROJECT_NAME} COMPONENT rpm EXCLUDE_FROM_ALL)
