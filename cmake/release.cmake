# Makes a release of this source tree: the Debian package, the Linux
# tarball and a zip for each of 32-bit and 64-bit Windows, with their
# SHA256SUMS, in build/release.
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
# not set, from the time of the last commit.

cmake_minimum_required(VERSION 3.25)

get_filename_component(source "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(release "${source}/build/release")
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

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git log -1 --format=%ct
                  WORKING_DIRECTORY "${source}"
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${source} is not a git checkout: set SOURCE_DATE_EPOCH to the release's time")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
message("SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}")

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
set(packages "")
foreach(platform IN LISTS platforms)
  file(GLOB made LIST_DIRECTORIES false
    "${source}/build/${platform}/packages/*.deb"
    "${source}/build/${platform}/packages/*.tar.gz"
    "${source}/build/${platform}/packages/*.zip")
  foreach(package IN LISTS made)
    file(COPY "${package}" DESTINATION "${release}"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    get_filename_component(name "${package}" NAME)
    list(APPEND packages "${name}")
  endforeach()
endforeach()
list(LENGTH packages count)
if(NOT count EQUAL expected)
  message(FATAL_ERROR "the release presets name ${expected} packages, but ${count} were made: ${packages}")
endif()

# In the format that sha256sum -c reads.
list(SORT packages)
set(sums "")
foreach(name IN LISTS packages)
  file(SHA256 "${release}/${name}" sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE "${release}/SHA256SUMS" "${sums}")
message("${release}:\n${sums}")
