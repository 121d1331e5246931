# Read by cpack once for each generator (CPACK_PROJECT_CONFIG_FILE).
#
# Each package holds the files every package has (the component
# Unspecified: the README, and on Windows the license), the program that
# cmake/packaging.cmake chose for it, with its notices (the component of
# that program's name), and its texts: the Debian package and the RPM
# their distributions' forms of the manual page and the license (the
# debian and rpm components), the tarball the plain ones (docs), which an
# installed tree holds too. The Windows installer (External) holds what
# the zip holds.
#
# A package is not made of a program whose notices lack a license text or
# notice (cmake/notices.py says which, where it could not find them).
set(incomplete "${CPACK_MULTIPLY_INCOMPLETE_${CPACK_MULTIPLY_PROGRAM_${CPACK_GENERATOR}}}")
if(EXISTS "${incomplete}")
  file(READ "${incomplete}" lacking)
  message(FATAL_ERROR "the notices of ${CPACK_MULTIPLY_PROGRAM_${CPACK_GENERATOR}} are incomplete, so no "
    "package is made of it:\n${lacking}")
endif()
list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build)
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${build};multiply;Unspecified;/"
  "${build};multiply;${CPACK_MULTIPLY_PROGRAM_${CPACK_GENERATOR}};/")
if(CPACK_GENERATOR STREQUAL "DEB")
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${build};multiply;debian;/")
elseif(CPACK_GENERATOR STREQUAL "RPM")
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${build};multiply;rpm;/")
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${build};multiply;docs;/")
endif()
