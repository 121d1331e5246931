# What each package holds: read by cpack once for each generator
# (CPACK_PROJECT_CONFIG_FILE).
#
# Each package holds the files every package has (the component
# Unspecified: the README, and on Windows the license), the program that
# cmake/packages.cmake chose for it and the build's record names, with
# its notices (the component of that program's name), and its texts
# (cmake/texts.cmake): the Debian package and the RPM their
# distributions' forms of the manual page and the license (the debian and
# rpm components), the tarball the plain ones (docs), which an installed
# tree holds too. The Windows installer (External) holds what the zip
# holds.
#
# The build's record (cmake/record.cmake) names the program. A package is
# not made of a program whose notices lack something (cmake/notices.py
# says what, where it could not find it).
file(READ "${CPACK_MULTIPLY_RECORD}" record)
string(JSON program GET "${record}" packages ${CPACK_GENERATOR} program)
string(JSON incomplete GET "${record}" programs ${program} incomplete)
if(EXISTS "${incomplete}")
  file(READ "${incomplete}" lacking)
  message(FATAL_ERROR "the notices of ${program} are incomplete, so no package is made of it:\n${lacking}")
endif()
# An RPM's License is what its program carries (cmake/notices.py).
if(CPACK_GENERATOR STREQUAL "RPM")
  string(JSON license GET "${record}" programs ${program} license)
  file(STRINGS "${license}" CPACK_RPM_PACKAGE_LICENSE LIMIT_COUNT 1)
endif()
list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build)
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${build};multiply;Unspecified;/"
  "${build};multiply;${program};/")
if(CPACK_GENERATOR STREQUAL "DEB")
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${build};multiply;debian;/")
elseif(CPACK_GENERATOR STREQUAL "RPM")
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${build};multiply;rpm;/")
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${build};multiply;docs;/")
endif()
