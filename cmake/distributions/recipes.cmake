# Writes the recipes for distributions in this folder, with the project's
# facts filled in: debian/ (a Debian source package's, to put beside the
# unpacked source tarball), fedora/multiply.spec and arch/PKGBUILD. A
# file named *.in is configured (its @NAME@s filled in); the others are
# copied as they are; debian/changelog is made from CHANGELOG.md.
#
#   cmake -DOUT=dir -DVERSION=v -DHOMEPAGE=url -DISSUES=url -DMAINTAINER=who
#         -DSUMMARY=text -DSOURCE_URL=url -DSOURCE_SHA256=hash -P recipes.cmake
#
# The values are project()'s and CMakeLists.txt's, which the caller
# passes (the tests, from their build; the release, from its builds);
# SOURCE_URL and SOURCE_SHA256 are where the source tarball is and its
# SHA-256, which the recipes name.

cmake_minimum_required(VERSION 3.25)

foreach(value OUT VERSION HOMEPAGE ISSUES MAINTAINER SUMMARY SOURCE_URL SOURCE_SHA256)
  if(NOT DEFINED ${value})
    message(FATAL_ERROR "recipes.cmake needs -D${value}=...")
  endif()
endforeach()
get_filename_component(source "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
find_program(python3 python3 REQUIRED)

# The texts the templates quote, in the forms they take: the long
# description (a Debian control field's body: each line indented, an
# empty one as " ."), the license's copyright holders and its text.
file(READ "${source}/doc/description.txt" DESCRIPTION)
string(STRIP "${DESCRIPTION}" DESCRIPTION)
string(REGEX REPLACE "\n" "\n " DEBIAN_DESCRIPTION " ${DESCRIPTION}")
file(STRINGS "${source}/LICENSE" copyright REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright (\\(c\\) )?" "" COPYRIGHT_HOLDERS "${copyright}")
file(READ "${source}/LICENSE" license)
string(FIND "${license}" "${copyright}" at)
string(LENGTH "${copyright}" length)
math(EXPR at "${at} + ${length}")
string(SUBSTRING "${license}" ${at} -1 expat)
string(STRIP "${expat}" expat)
string(REGEX REPLACE "\n\n" "\n.\n" expat "${expat}")
string(REGEX REPLACE "\n" "\n " EXPAT " ${expat}")

# The RPM's %changelog, of the project's.
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND "${python3}" "${source}/cmake/changelog.py" --format rpm --version ${VERSION}
    "--maintainer=${MAINTAINER}" "${source}/CHANGELOG.md" "${OUT}/rpm-changelog"
  COMMAND_ERROR_IS_FATAL ANY)
file(READ "${OUT}/rpm-changelog" RPM_CHANGELOG)
string(STRIP "${RPM_CHANGELOG}" RPM_CHANGELOG)
file(REMOVE "${OUT}/rpm-changelog")

file(GLOB_RECURSE templates RELATIVE "${CMAKE_CURRENT_LIST_DIR}" "${CMAKE_CURRENT_LIST_DIR}/*/*")
foreach(template IN LISTS templates)
  if(template MATCHES "\\.in$")
    string(REGEX REPLACE "\\.in$" "" name "${template}")
    configure_file("${CMAKE_CURRENT_LIST_DIR}/${template}" "${OUT}/${name}" @ONLY)
  else()
    get_filename_component(directory "${OUT}/${template}" DIRECTORY)
    file(COPY "${CMAKE_CURRENT_LIST_DIR}/${template}" DESTINATION "${directory}")
  endif()
endforeach()

# Debian's changelog, of the project's, as the first revision of each version.
execute_process(COMMAND "${python3}" "${source}/cmake/changelog.py" --format debian --version ${VERSION}
    --revision 1 "--maintainer=${MAINTAINER}" "${source}/CHANGELOG.md" "${OUT}/debian/changelog"
  COMMAND_ERROR_IS_FATAL ANY)
