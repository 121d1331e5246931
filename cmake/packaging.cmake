# What an installed tree holds, the Windows program's resources, and the
# packages CPack makes of it: a tarball and a Debian package on Linux, a
# zip on Windows. Included by CMakeLists.txt; the one place for all of it.

set(CPACK_PACKAGE_VENDOR "multiply")
file(STRINGS LICENSE license_copyright REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright (\\(c\\) )?" "" copyright_holders "${license_copyright}")
include(GNUInstallDirs)

# The newest symbol version of the C library that the program asks for,
# which makes this the oldest C library it runs on. The shared-libraries
# test reads it from the built program, and README.md says it too. GCC's
# unwinder asks glibc 2.35 where a program's exception tables are; on
# 32-bit ARM it finds them through ARM's own index instead.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(oldest_glibc 2.34)
else()
  set(oldest_glibc 2.35)
endif()

include(cmake/notices.cmake)

if(WIN32)
  # A Windows program carries its version, name and copyright where Windows
  # and installers read them, and a manifest: it runs as the user who
  # starts it, on Windows 7 to 11.
  enable_language(RC)
  configure_file(src/multiply.rc.in multiply.rc @ONLY)
  target_sources(multiply PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/multiply.rc")
  set_property(SOURCE "${CMAKE_CURRENT_BINARY_DIR}/multiply.rc"
    APPEND PROPERTY OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/src/multiply.manifest")

  # Unpacked on Windows, the program and its two texts stand side by side,
  # as .txt files with CRLF line ends, which every Windows editor opens.
  configure_file(README.md README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  string(REPLACE "\n" "\r\n" notices "${third_party_notices}")
  file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt" "${notices}")
  install(TARGETS multiply RUNTIME DESTINATION .)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/README.txt" "${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt"
    "${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt" DESTINATION .)
else()
  configure_file(doc/multiply.1.in multiply.1 @ONLY)
  install(TARGETS multiply RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES README.md "${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES" DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The manual page and the license as an installed tree has them...
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/multiply.1" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT docs)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)

  # ...and as Debian's policy wants them, for the Debian package alone
  # (cmake/package.cmake): the manual page and a changelog compressed
  # with gzip -9n (no name, no time stamp), and the licenses of the
  # program and of what it carries in a machine-readable copyright file.
  file(READ doc/changelog.in changelog)
  if(NOT changelog MATCHES "^multiply \\(${PROJECT_VERSION}\\)")
    message(FATAL_ERROR "doc/changelog.in has no entry for ${PROJECT_VERSION}, the version project() gives")
  endif()
  configure_file(doc/changelog.in changelog @ONLY)
  file(READ LICENSE license)
  string(FIND "${license}" "${license_copyright}" at)
  string(LENGTH "${license_copyright}" length)
  math(EXPR at "${at} + ${length}")
  string(SUBSTRING "${license}" ${at} -1 license)
  string(STRIP "${license}" license)
  string(REPLACE "\n\n" "\n.\n" license "${license}")
  string(REPLACE "\n" "\n " license_paragraphs " ${license}")
  configure_file(doc/copyright.in copyright @ONLY)

  find_program(GZIP gzip REQUIRED)
  foreach(page multiply.1 changelog)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND "${GZIP}" -9n --keep --force ${page}
      DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/${page}" VERBATIM)
  endforeach()
  add_custom_target(debian-files ALL DEPENDS multiply.1.gz changelog.gz)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/multiply.1.gz"
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/copyright" "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz"
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "print the single-precision product of two numbers")
set(CPACK_PACKAGE_DESCRIPTION
  "multiply asks for two numbers, multiplies them in IEEE 754 single precision and
prints one line with both numbers and their product. A person can type at it;
a script can drive it through a pipe just as well.
It runs with the GNU C library ${oldest_glibc} or newer.")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_SOURCE_DIR}/cmake/package.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_SOURCE_DIR}/cmake/archives.cmake")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ DEB)
  # One tarball for each architecture, named as uname -m names it there.
  set(CPACK_SYSTEM_NAME "Linux-${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MULTIPLY_MAINTAINER}")
# A static program depends on no package; any other on what
# dpkg-shlibdeps finds it linked against. A cross-compiled program is
# packaged for its target's architecture, not for the one dpkg names here,
# and run against the cross libraries dpkg-shlibdeps names the target's C
# library with an architecture qualifier (libc6:arm64), which a package's
# Depends must not: there, the C library at the version the program needs
# (the shared-libraries test reads it from the program) is the dependency.
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^armv7")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  else()
    message(FATAL_ERROR "no Debian architecture is known for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  if(MULTIPLY_LINK STREQUAL "runtime")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${oldest_glibc})")
  elseif(MULTIPLY_LINK STREQUAL "shared")
    message(WARNING "a cross-compiled program linked to the shared C++ library gets no Depends")
  endif()
elseif(NOT MULTIPLY_LINK STREQUAL "static")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)

