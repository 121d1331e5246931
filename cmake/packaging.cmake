# What an installed tree holds, the notices of what each program carries,
# the Windows program's resources, and the packages CPack makes of it all:
# a tarball and a Debian package on Linux, a zip on Windows. Included by
# CMakeLists.txt once it has made the programs; the one place for all of it.
#
# It reads the global property MULTIPLY_PROGRAMS (CMakeLists.txt), each
# program's MULTIPLY_LINK, and the platform's declaration
# (cmake/toolchains/platform.cmake). It sets the global property
# MULTIPLY_COPYRIGHT, LICENSE's copyright line, and writes packages.cmake
# in the build, for the release command: the packages by name, each with
# the program it carries.

include(GNUInstallDirs)
set(CPACK_PACKAGE_VENDOR "multiply")
get_property(programs GLOBAL PROPERTY MULTIPLY_PROGRAMS)
get_property(debian_architecture GLOBAL PROPERTY MULTIPLY_PLATFORM_DEBIAN)
get_property(glibc GLOBAL PROPERTY MULTIPLY_PLATFORM_GLIBC)

# multiply_package_program(out generator): the program that a package of
# the CPack generator carries. A Debian package carries one that links the
# C library dynamically, as Debian's policy asks (Policy 10.1); a tarball,
# which is for any Linux, the static one; each the first program where
# there is no such one, and so does anything else.
function(multiply_package_program out generator)
  get_property(programs GLOBAL PROPERTY MULTIPLY_PROGRAMS)
  list(GET programs 0 chosen)
  foreach(program IN LISTS programs)
    get_target_property(form ${program} MULTIPLY_LINK)
    if((generator STREQUAL "DEB" AND NOT form STREQUAL "static")
       OR (generator STREQUAL "TGZ" AND form STREQUAL "static"))
      set(chosen ${program})
      break()
    endif()
  endforeach()
  set(${out} ${chosen} PARENT_SCOPE)
endfunction()

file(STRINGS LICENSE copyright REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright (\\(c\\) )?" "" copyright_holders "${copyright}")
set_property(GLOBAL PROPERTY MULTIPLY_COPYRIGHT "${copyright}")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # Unpacked on Windows, the program and its texts stand side by side, as
  # .txt files with CRLF line ends, which every Windows editor opens.
  set(program_directory .)
  set(text_directory .)
  set(notices_name THIRD-PARTY-NOTICES.txt)
else()
  set(CPACK_GENERATOR TGZ)
  if(NOT debian_architecture)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE debian_architecture
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(debian_architecture)
    list(APPEND CPACK_GENERATOR DEB)
  endif()
  set(program_directory ${CMAKE_INSTALL_BINDIR})
  set(text_directory ${CMAKE_INSTALL_DOCDIR})
  set(notices_name THIRD-PARTY-NOTICES)
endif()
multiply_package_program(deb_program DEB)

# Each program's notices, written by cmake/notices.py from its link map
# after each link: THIRD-PARTY-NOTICES, the components of the bill of
# materials, the sources that must go with the program, and, for the
# program the Debian package carries, the Debian copyright file.
find_program(PYTHON3 python3)
if(NOT PYTHON3)
  message(FATAL_ERROR "python3 not found: it writes the notices of what the program carries (install Debian's python3)")
endif()
foreach(program IN LISTS programs)
  get_target_property(form ${program} MULTIPLY_LINK)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${program}")
  set(outputs "${out}.notices" "${out}.bom.json" "${out}.sources.json")
  set(arguments --components "${PROJECT_SOURCE_DIR}/cmake/components.toml" --map "${out}.map"
    "--title=multiply ${PROJECT_VERSION} for ${CMAKE_SYSTEM_NAME} on ${CMAKE_SYSTEM_PROCESSOR}"
    --notices "${out}.notices" --bom "${out}.bom.json" --sources "${out}.sources.json")
  if(CMAKE_SYSROOT)
    list(APPEND arguments --sysroot "${CMAKE_SYSROOT}")
  endif()
  if(WIN32)
    list(APPEND arguments --crlf)
  endif()
  if(glibc AND NOT form STREQUAL "static")
    list(APPEND arguments --glibc ${glibc})
  endif()
  if(program STREQUAL deb_program AND NOT WIN32)
    list(APPEND outputs "${CMAKE_CURRENT_BINARY_DIR}/copyright")
    list(APPEND arguments --copyright "${CMAKE_CURRENT_BINARY_DIR}/copyright"
      --installed-as usr/${CMAKE_INSTALL_BINDIR}/multiply --license "${PROJECT_SOURCE_DIR}/LICENSE"
      "--copyright-line=${copyright}" "--holders=${copyright_holders}")
  endif()
  add_custom_command(OUTPUT ${outputs}
    COMMAND "${PYTHON3}" "${PROJECT_SOURCE_DIR}/cmake/notices.py" ${arguments}
    DEPENDS ${program} "${PROJECT_SOURCE_DIR}/cmake/components.toml" "${PROJECT_SOURCE_DIR}/cmake/notices.py"
      "${PROJECT_SOURCE_DIR}/LICENSE"
    COMMENT "Writing the notices of ${program}" VERBATIM)
  add_custom_target(${program}-notices ALL DEPENDS ${outputs})

  # Each program is a component of its own, with its notices: the first is
  # what cmake --install installs, and CPack puts in each package the one
  # that multiply_package_program names (cmake/cpack-generator.cmake).
  if(program STREQUAL "multiply")
    set(exclude "")
  else()
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  install(PROGRAMS $<TARGET_FILE:${program}> DESTINATION ${program_directory}
    RENAME multiply${CMAKE_EXECUTABLE_SUFFIX} COMPONENT ${program} ${exclude})
  install(FILES "${out}.notices" DESTINATION ${text_directory} RENAME ${notices_name}
    COMPONENT ${program} ${exclude})
endforeach()

if(WIN32)
  # A Windows program carries its version, name and copyright where Windows
  # and installers read them, and a manifest: it runs as the user who
  # starts it, on Windows 7 to 11.
  enable_language(RC)
  configure_file(src/multiply.rc.in multiply.rc @ONLY)
  set_property(SOURCE "${CMAKE_CURRENT_BINARY_DIR}/multiply.rc"
    APPEND PROPERTY OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/src/multiply.manifest")
  foreach(program IN LISTS programs)
    target_sources(${program} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/multiply.rc")
  endforeach()
  configure_file(README.md README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/README.txt" "${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt" DESTINATION .)
else()
  configure_file(doc/multiply.1.in multiply.1 @ONLY)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The manual page and the license as an installed tree has them...
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/multiply.1" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT docs)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)

  # ...and as Debian's policy wants them, for the Debian package alone
  # (cmake/cpack-generator.cmake): the manual page and a changelog
  # compressed with gzip -9n (no name, no time stamp), and the licenses of
  # the program and of what it carries in a machine-readable copyright file.
  file(READ doc/changelog.in changelog)
  if(NOT changelog MATCHES "^multiply \\(${PROJECT_VERSION}\\)")
    message(FATAL_ERROR "doc/changelog.in has no entry for ${PROJECT_VERSION}, the version project() gives")
  endif()
  configure_file(doc/changelog.in changelog @ONLY)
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
a script can drive it through a pipe just as well.")
if(glibc)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "\nIt runs with the GNU C library ${glibc} or newer.")
endif()
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack-generator.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack-archives.cmake")
# One tarball for each Linux architecture, named as uname -m names it there.
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_SYSTEM_NAME win32)
elseif(WIN32)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_SYSTEM_NAME "Linux-${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")
set(CPACK_DEBIAN_FILE_NAME "${PROJECT_NAME}_${PROJECT_VERSION}_${debian_architecture}.deb")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${debian_architecture})
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MULTIPLY_MAINTAINER}")
# A static program depends on no package. One that a platform declares
# depends on the C library at the version the platform declares, which
# the shared-libraries test reads from the program: dpkg-shlibdeps, run
# against a cross compiler's libraries, names the target's C library with
# an architecture qualifier (libc6:arm64), which a package's Depends must
# not. On this machine's own build, dpkg-shlibdeps says.
get_target_property(deb_form ${deb_program} MULTIPLY_LINK)
if(deb_form STREQUAL "static")
elseif(NOT glibc)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(deb_form STREQUAL "runtime")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${glibc})")
else()
  message(WARNING "a program of a declared platform, linked to the shared C++ library, gets no Depends")
endif()

# The program each package carries, for cmake/cpack-generator.cmake, and
# for the release command, packages.cmake in the build: for each
# generator G of the list packages, G_file is the package's name, G_program
# the program in it, G_bom that program's components and G_sources the
# sources that must go with it.
set(packages "set(packages ${CPACK_GENERATOR})\n")
foreach(generator IN LISTS CPACK_GENERATOR)
  multiply_package_program(program ${generator})
  set(CPACK_MULTIPLY_PROGRAM_${generator} ${program})
  if(generator STREQUAL "DEB")
    set(file "${CPACK_DEBIAN_FILE_NAME}")
  elseif(generator STREQUAL "TGZ")
    set(file "${CPACK_PACKAGE_FILE_NAME}.tar.gz")
  else()
    set(file "${CPACK_PACKAGE_FILE_NAME}.zip")
  endif()
  string(APPEND packages "set(${generator}_file [==[${file}]==])\n"
    "set(${generator}_program [==[$<TARGET_FILE:${program}>]==])\n"
    "set(${generator}_bom [==[${CMAKE_CURRENT_BINARY_DIR}/${program}.bom.json]==])\n"
    "set(${generator}_sources [==[${CMAKE_CURRENT_BINARY_DIR}/${program}.sources.json]==])\n")
endforeach()
file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/packages.cmake" CONTENT "${packages}")
include(CPack)
