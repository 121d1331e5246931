# Makes a release of this source tree in build/release: the packages of
# every platform, the source as a tarball, a bill of materials, and
# SHA256SUMS over them.
#
#   cmake -P cmake/release.cmake
#
# Each platform is configured, built and packaged by its release-* workflow
# preset, in a build directory of its own made anew. The test suites are
# the other workflows' business. CMakePresets.json is the list: every
# release-* workflow is a platform of the release, and each generator of
# its package preset makes one file of it.
#
# The same commit gives the same bytes, whoever builds it, wherever, and
# whenever: every time stamp comes from SOURCE_DATE_EPOCH or, when that is
# not set, from the commit: the last one of this git checkout, or the one
# a source tarball records in cmake/source-commit. Unpacked from a source
# tarball, the tree makes the same packages as its checkout, but not the
# source tarball again (that is git's archive of the commit).

cmake_minimum_required(VERSION 3.25)

get_filename_component(source "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(release "${source}/build/release")

# Only the checkout whose top this tree is counts: a source tarball
# unpacked inside another repository must not take that one's commit.
execute_process(COMMAND git rev-parse --show-toplevel WORKING_DIRECTORY "${source}"
                OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
set(checkout FALSE)
if(status EQUAL 0)
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${source}" real_source)
  if(top STREQUAL real_source)
    set(checkout TRUE)
  endif()
endif()
if(checkout)
  execute_process(COMMAND git status --porcelain WORKING_DIRECTORY "${source}" OUTPUT_VARIABLE changes)
  if(NOT changes STREQUAL "")
    message(FATAL_ERROR "${source} has changes that are not committed; a release is made of a commit:\n${changes}")
  endif()
  execute_process(COMMAND git log -1 --format=%H\ %ct WORKING_DIRECTORY "${source}"
                  OUTPUT_VARIABLE recorded OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
else()
  file(READ "${source}/cmake/source-commit" recorded)
  string(STRIP "${recorded}" recorded)
endif()
if(recorded MATCHES "^([0-9a-f]+) ([0-9]+)$")
  set(commit ${CMAKE_MATCH_1})
  set(commit_time ${CMAKE_MATCH_2})
else()
  set(commit unknown)
endif()
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  if(NOT DEFINED commit_time)
    message(FATAL_ERROR "${source} is neither a git checkout nor an unpacked source tarball: "
                        "set SOURCE_DATE_EPOCH to the release's time")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
endif()
message("SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}, commit ${commit}")

file(READ "${source}/CMakePresets.json" presets)
set(platforms "")
set(expected 0)
string(JSON count LENGTH "${presets}" workflowPresets)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${presets}" workflowPresets ${i} name)
  if(name MATCHES "^release-")
    list(APPEND platforms ${name})
  endif()
endforeach()
string(JSON count LENGTH "${presets}" packagePresets)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${presets}" packagePresets ${i} name)
  if(name IN_LIST platforms)
    string(JSON generators LENGTH "${presets}" packagePresets ${i} generators)
    math(EXPR expected "${expected} + ${generators}")
  endif()
endforeach()

# A zip keeps its time stamps in local time, so the builds run in UTC.
set(ENV{TZ} UTC)

# CMake's install makes the directories it needs with the caller's umask
# (CMake issue 15163), and CPack takes the modes of what it packs from the
# disk, so the builds run with the usual 022 whatever the caller's is.
function(run what)
  execute_process(COMMAND sh -c "umask 022 && exec \"$@\"" sh ${ARGN}
                  WORKING_DIRECTORY "${source}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed; its messages are above")
  endif()
endfunction()

# All of them are configured first, so that a missing toolchain stops the
# release before anything is built; its message names the Debian package.
foreach(platform IN LISTS platforms)
  file(REMOVE_RECURSE "${source}/build/${platform}")
  run("configuring ${platform}" "${CMAKE_COMMAND}" --preset ${platform})
endforeach()
foreach(platform IN LISTS platforms)
  run("making ${platform}" "${CMAKE_COMMAND}" --workflow --preset ${platform})
endforeach()

file(REMOVE_RECURSE "${release}")
file(MAKE_DIRECTORY "${release}")
set(files "")
set(artefacts "")
foreach(platform IN LISTS platforms)
  file(GLOB made LIST_DIRECTORIES false
    "${source}/build/${platform}/packages/*.deb"
    "${source}/build/${platform}/packages/*.tar.gz"
    "${source}/build/${platform}/packages/*.zip")
  foreach(package IN LISTS made)
    file(COPY "${package}" DESTINATION "${release}"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    get_filename_component(name "${package}" NAME)
    list(APPEND files "${name}")
    list(APPEND artefacts "${name}=${source}/build/${platform}")
  endforeach()
endforeach()
list(LENGTH files count)
if(NOT count EQUAL expected)
  message(FATAL_ERROR "the release presets name ${expected} packages, but ${count} were made: ${files}")
endif()

# The version is project()'s, as the builds were configured with it.
list(GET platforms 0 platform)
file(STRINGS "${source}/build/${platform}/CMakeCache.txt" version REGEX "^CMAKE_PROJECT_VERSION:")
string(REGEX REPLACE "^[^=]*=" "" version "${version}")

# The source: git's archive of the commit, under one folder, with the
# commit and its time written into cmake/source-commit (.gitattributes).
if(checkout)
  set(tarball "multiply-${version}.tar.gz")
  execute_process(COMMAND git archive --format=tar --prefix=multiply-${version}/ HEAD
                  COMMAND gzip -9n
                  WORKING_DIRECTORY "${source}" OUTPUT_FILE "${release}/${tarball}"
                  RESULTS_VARIABLE status)
  if(NOT status STREQUAL "0;0")
    message(FATAL_ERROR "git archive | gzip failed: ${status}")
  endif()
  list(APPEND files "${tarball}")
  list(APPEND artefacts "${tarball}")
else()
  message("not a git checkout: the source tarball is the one this tree came from, and is left out")
endif()

set(sbom "multiply-${version}.cdx.json")
find_program(python3 python3 REQUIRED)
execute_process(COMMAND "${python3}" "${source}/cmake/sbom.py" --version ${version}
                  --epoch $ENV{SOURCE_DATE_EPOCH} --commit ${commit} --out "${release}/${sbom}"
                  "${release}" ${artefacts}
                COMMAND_ERROR_IS_FATAL ANY)
list(APPEND files "${sbom}")

# In the format that sha256sum -c reads.
list(SORT files)
set(sums "")
foreach(name IN LISTS files)
  file(SHA256 "${release}/${name}" sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE "${release}/SHA256SUMS" "${sums}")
message("${release}:\n${sums}")
