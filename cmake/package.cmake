# Read by cpack once for each generator (CPACK_PROJECT_CONFIG_FILE).
#
# The Debian package takes Debian's forms of the manual page and the
# license (the debian component) in place of the plain ones (the docs
# component) that the tarball and an installed tree hold.
if(CPACK_GENERATOR STREQUAL "DEB")
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build)
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${build};multiply;Unspecified;/"
    "${build};multiply;debian;/")
endif()
