# Writes the recipes and manifests in this folder, with the project's
# facts filled in. The recipes build the source tarball: debian/ (a
# Debian source package's, to put beside the unpacked tarball),
# fedora/multiply.rpmspec (rpmbuild's recipe) and arch/PKGBUILD with
# its .SRCINFO (the AUR's multiply). The manifests install the
# release's own files, and are written only for a release: winget/
# (winget-pkgs' multi-file manifest of the MSIs and zips),
# scoop/multiply.json (the zips) and arch-bin/ (the AUR's
# multiply-bin, of the static tarballs). A file named *.in is
# configured (its @NAME@s filled in); the others are copied as they
# are; debian/changelog is made from CHANGELOG.md.
#
#   cmake -DOUT=dir -DVERSION=v -DHOMEPAGE=url -DISSUES=url -DDOWNLOADS=url
#         -DMAINTAINER=who -DPUBLISHER=name -DSUMMARY=text
#         (-DRELEASE=dir | -DSOURCE_URL=url -DSOURCE_SHA256=hash) -P recipes.cmake
#
# The values are project()'s and CMakeLists.txt's, which the caller passes
# (the tests, from their build; the release, from its builds). DOWNLOADS
# is where releases are downloaded from, DOWNLOADS/<version>/<file>.
# Given RELEASE, a release's directory, every URL, hash and code comes
# from its files: each file multiply-<version>-<kind> gives SHA256_<kind>
# (as a C identifier: SHA256_win64_msi), each MSI its ProductCode and
# UpgradeCode (PRODUCT_CODE_<kind>, UPGRADE_CODE_<kind>), as msiinfo reads
# them, and the source tarball SOURCE_URL and SOURCE_SHA256; and the
# manifests are written into RELEASE too, by the names the release gives
# them: each file of winget/ and scoop/ by its own, and each PKGBUILD and
# .SRCINFO as <package>.PKGBUILD and <package>.SRCINFO. Otherwise
# SOURCE_URL and SOURCE_SHA256 name where the source tarball is.

cmake_minimum_required(VERSION 3.25)

foreach(value OUT VERSION HOMEPAGE ISSUES DOWNLOADS MAINTAINER PUBLISHER SUMMARY)
  if(NOT DEFINED ${value})
    message(FATAL_ERROR "recipes.cmake needs -D${value}=...")
  endif()
endforeach()
get_filename_component(source "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
find_program(python3 python3 REQUIRED)

# The manifests of a release's files, and what they are made of.
set(manifests winget scoop arch-bin)
if(DEFINED RELEASE)
  # (A release made of an unpacked source tarball holds no tarball: then
  # there is no recipe of it for the AUR either.)
  set(SOURCE_URL "${DOWNLOADS}/${VERSION}/multiply-${VERSION}.tar.gz")
  set(SOURCE_SHA256 "")
  if(EXISTS "${RELEASE}/multiply-${VERSION}.tar.gz")
    file(SHA256 "${RELEASE}/multiply-${VERSION}.tar.gz" SOURCE_SHA256)
  endif()
  find_program(msiinfo msiinfo REQUIRED)
  file(GLOB files RELATIVE "${RELEASE}" "${RELEASE}/multiply-${VERSION}-*")
  foreach(file IN LISTS files)
    string(REPLACE "multiply-${VERSION}-" "" kind "${file}")
    string(MAKE_C_IDENTIFIER "${kind}" kind)
    file(SHA256 "${RELEASE}/${file}" SHA256_${kind})
    if(file MATCHES "\\.msi$")
      execute_process(COMMAND "${msiinfo}" export "${RELEASE}/${file}" Property OUTPUT_VARIABLE properties
        COMMAND_ERROR_IS_FATAL ANY)
      string(REGEX MATCH "\nProductCode\t([^\r\n]+)" found "${properties}")
      set(PRODUCT_CODE_${kind} "${CMAKE_MATCH_1}")
      string(REGEX MATCH "\nUpgradeCode\t([^\r\n]+)" found "${properties}")
      set(UPGRADE_CODE_${kind} "${CMAKE_MATCH_1}")
    endif()
  endforeach()
elseif(NOT DEFINED SOURCE_URL OR NOT DEFINED SOURCE_SHA256)
  message(FATAL_ERROR "recipes.cmake needs -DRELEASE=..., or -DSOURCE_URL=... and -DSOURCE_SHA256=...")
endif()

# The texts the templates quote, in the forms they take: the long
# description (a Debian control field's body: each line indented, an
# empty one as " ."; a YAML block's), the license's copyright line, its
# holders and its text, and the newest version's day in CHANGELOG.md.
file(READ "${source}/doc/description.txt" DESCRIPTION)
string(STRIP "${DESCRIPTION}" DESCRIPTION)
string(REGEX REPLACE "\n" "\n " DEBIAN_DESCRIPTION " ${DESCRIPTION}")
string(REPLACE "\n" "\n  " WINGET_DESCRIPTION "${DESCRIPTION}")
file(STRINGS "${source}/LICENSE" COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright (\\(c\\) )?" "" COPYRIGHT_HOLDERS "${COPYRIGHT}")
file(READ "${source}/LICENSE" license)
string(FIND "${license}" "${COPYRIGHT}" at)
string(LENGTH "${COPYRIGHT}" length)
math(EXPR at "${at} + ${length}")
string(SUBSTRING "${license}" ${at} -1 expat)
string(STRIP "${expat}" expat)
string(REGEX REPLACE "\n\n" "\n.\n" expat "${expat}")
string(REGEX REPLACE "\n" "\n " EXPAT " ${expat}")
file(STRINGS "${source}/CHANGELOG.md" heading REGEX "^## \\[${VERSION}\\] - " LIMIT_COUNT 1)
string(REGEX REPLACE "^## \\[[^]]+\\] - " "" RELEASE_DATE "${heading}")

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
  string(REGEX REPLACE "/.*" "" folder "${template}")
  if(folder IN_LIST manifests AND NOT DEFINED RELEASE)
    continue()
  endif()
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

# A release's manifests, beside its files; the AUR's packages by their names.
if(DEFINED RELEASE)
  foreach(folder winget scoop)
    file(GLOB written "${OUT}/${folder}/*")
    file(COPY ${written} DESTINATION "${RELEASE}")
  endforeach()
  set(aur arch-bin)
  if(SOURCE_SHA256)
    list(APPEND aur arch)
  endif()
  foreach(folder IN LISTS aur)
    file(STRINGS "${OUT}/${folder}/PKGBUILD" package REGEX "^pkgname=" LIMIT_COUNT 1)
    string(REPLACE "pkgname=" "" package "${package}")
    configure_file("${OUT}/${folder}/PKGBUILD" "${RELEASE}/${package}.PKGBUILD" COPYONLY)
    configure_file("${OUT}/${folder}/.SRCINFO" "${RELEASE}/${package}.SRCINFO" COPYONLY)
  endforeach()
endif()
