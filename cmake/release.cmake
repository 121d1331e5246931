# Makes a release of this source tree in build/release: the packages of
# every platform, the source as a tarball, the manifests of winget, Scoop
# and the AUR, a bill of materials, and SHA256SUMS over them; given a
# signing key, it signs them too, and given an Authenticode certificate,
# the Windows programs and installers.
#
#   cmake [-DMULTIPLY_SIGNING_KEY=FINGERPRINT] [-DMULTIPLY_SYSROOTS=DIR]
#         [-DMULTIPLY_AUTHENTICODE_CERT=FILE -DMULTIPLY_AUTHENTICODE_KEY=FILE|ID
#          [-DMULTIPLY_AUTHENTICODE_PKCS11_MODULE=FILE] [-DMULTIPLY_AUTHENTICODE_PASSFILE=FILE]]
#         [-DMULTIPLY_AUTHENTICODE_SIGNATURES=DIR [-DMULTIPLY_AUTHENTICODE_CAFILE=FILE]]
#         -P cmake/release.cmake
#
# The platforms are those that cmake/list-platforms.cmake lists. Each is
# configured by its preset, without the tests, in a build directory of its
# own made anew (build/release-<platform>), built, and packaged by cpack;
# its build's record (cmake/record.cmake) names the packages it makes and
# what each carries. The test suites are the workflows' business.
#
# The same commit gives the same bytes, whoever builds it, wherever, and
# whenever: every time stamp comes from SOURCE_DATE_EPOCH or, when that is
# not set, from the commit: the last one of this git checkout, or the one
# a source tarball records in cmake/source-commit. Unpacked from a source
# tarball, the tree makes the same packages as its checkout, but not the
# source tarball again (that is git's archive of the commit).
#
# It is built from what cmake/toolchains/packages.lock.json pins: it stops
# first, naming the package, where an installed compiler or a sysroot (in
# MULTIPLY_SYSROOTS, or where its default is) is not what the lock says.
#
# The key (a fingerprint in the maintainer's keyring, here or in the
# environment variable MULTIPLY_SIGNING_KEY) is optional: without it the
# release is unsigned, and says so; cmake/sign.cmake signs it later.
#
# So is Authenticode (cmake/authenticode.cmake, which cpack runs): given a
# certificate and its key (files, or a key in a PKCS#11 module), here or
# in the environment variables of the same names, each multiply.exe is
# signed before it goes into its zip and MSI, and each MSI once made, at
# SOURCE_DATE_EPOCH, and their detached signatures (*.p7s) are files of
# the release; SHA256SUMS, the manifests and the bill of materials are of
# the signed files. Given a directory of a release's detached signatures
# instead, the release made again attaches them, and is that release's
# bytes again. Without either, nothing is signed, and it says so. Neither
# the key nor its password is ever written into a file of the build or a
# log: they reach cpack in its environment.

cmake_minimum_required(VERSION 3.25)

get_filename_component(source "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(release "${source}/build/release")
include("${CMAKE_CURRENT_LIST_DIR}/list-platforms.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/sign.cmake")
find_program(python3 python3 REQUIRED)

# run(what command...): a step of the release, in the source tree.
#
# CMake's install makes the directories it needs with the caller's umask
# (CMake issue 15163), and CPack takes the modes of what it packs from the
# disk, so the steps run with the usual 022 whatever the caller's is.
function(run what)
  execute_process(COMMAND sh -c "umask 022 && exec \"$@\"" sh ${ARGN}
                  WORKING_DIRECTORY "${source}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed; its messages are above")
  endif()
endfunction()

# read_commit(): the commit the release is made of, in commit, and
# SOURCE_DATE_EPOCH, in checkout whether this tree is a git checkout of
# it. A checkout must have nothing uncommitted. Only the checkout whose top
# this tree is counts: a source tarball unpacked inside another repository
# must not take that one's commit.
macro(read_commit)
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
  set(commit unknown)
  if(recorded MATCHES "^([0-9a-f]+) ([0-9]+)$")
    set(commit ${CMAKE_MATCH_1})
    set(commit_time ${CMAKE_MATCH_2})
  endif()
  if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    if(NOT DEFINED commit_time)
      message(FATAL_ERROR "${source} is neither a git checkout nor an unpacked source tarball: "
                          "set SOURCE_DATE_EPOCH to the release's time")
    endif()
    set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
  endif()
  message("SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}, commit ${commit}")
endmacro()

# fresh_directory(dir): dir made anew, where that removes nothing the
# release did not make (cmake/fresh_directory.py says when).
function(fresh_directory dir)
  run("making ${dir} anew" "${python3}" "${source}/cmake/fresh_directory.py" "${dir}")
endfunction()

# authenticode_inputs(): what the Windows programs and installers are
# signed with, or the signatures attached to them, from the command line
# or the environment, into the environment that cpack gives
# cmake/authenticode.cmake; in authenticode, how, or empty.
function(authenticode_inputs)
  foreach(input CERT KEY PKCS11_MODULE PASSFILE SIGNATURES CAFILE)
    set(value "${MULTIPLY_AUTHENTICODE_${input}}")
    if(value STREQUAL "")
      set(value "$ENV{MULTIPLY_AUTHENTICODE_${input}}")
    endif()
    # A path as the caller gave it; a key in a PKCS#11 module is an id.
    if(NOT value STREQUAL "" AND NOT (input STREQUAL "KEY" AND NOT "${MULTIPLY_AUTHENTICODE_PKCS11_MODULE}$ENV{MULTIPLY_AUTHENTICODE_PKCS11_MODULE}" STREQUAL ""))
      get_filename_component(value "${value}" ABSOLUTE)
      if(NOT EXISTS "${value}")
        message(FATAL_ERROR "MULTIPLY_AUTHENTICODE_${input} names ${value}, which is not there")
      endif()
    endif()
    set(ENV{MULTIPLY_AUTHENTICODE_${input}} "${value}")
  endforeach()
  if(NOT "$ENV{MULTIPLY_AUTHENTICODE_CERT}" STREQUAL "" AND "$ENV{MULTIPLY_AUTHENTICODE_KEY}" STREQUAL ""
     OR "$ENV{MULTIPLY_AUTHENTICODE_CERT}" STREQUAL "" AND NOT "$ENV{MULTIPLY_AUTHENTICODE_KEY}" STREQUAL "")
    message(FATAL_ERROR "Authenticode takes MULTIPLY_AUTHENTICODE_CERT and MULTIPLY_AUTHENTICODE_KEY, both or neither")
  endif()
  set(ways "")
  if(NOT "$ENV{MULTIPLY_AUTHENTICODE_SIGNATURES}" STREQUAL "")
    list(APPEND ways "given the detached signatures of $ENV{MULTIPLY_AUTHENTICODE_SIGNATURES}")
  endif()
  if(NOT "$ENV{MULTIPLY_AUTHENTICODE_CERT}" STREQUAL "")
    list(APPEND ways "signed with $ENV{MULTIPLY_AUTHENTICODE_CERT} where no signature is given")
  endif()
  list(JOIN ways ", and " authenticode)
  if(authenticode)
    include("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/authenticode.cmake")
    authenticode_check_tool()
  endif()
  set(authenticode "${authenticode}" PARENT_SCOPE)
endfunction()

# check_inputs(): the compilers and sysroots are the lock's.
function(check_inputs)
  set(into "")
  if(MULTIPLY_SYSROOTS)
    set(into --into "${MULTIPLY_SYSROOTS}")
  endif()
  run("checking the compilers and sysroots against the lock"
    "${python3}" "${source}/cmake/toolchains/sysroot.py" check ${into})
endfunction()

# configure_platforms(): every platform, configured first, so that a
# missing toolchain stops the release before anything is built; its
# message names the Debian package.
function(configure_platforms)
  set(sysroots "")
  if(MULTIPLY_SYSROOTS)
    set(sysroots "-DMULTIPLY_SYSROOTS=${MULTIPLY_SYSROOTS}")
  endif()
  foreach(platform IN LISTS platforms)
    set(build "${source}/build/release-${platform}")
    fresh_directory("${build}")
    run("configuring ${platform}" "${CMAKE_COMMAND}" --preset ${platform} -B "${build}" -DBUILD_TESTING=OFF
      "-DMULTIPLY_RECORD=${build}/record.json" ${sysroots})
  endforeach()
endfunction()

# ship_sources(json): puts into the release the sources that a program
# must go with (cmake/notices.py names them), each once: a release file
# made of a directory, as a tarball with one folder named after it, its
# members sorted, owned by root and stamped with the release's time.
function(ship_sources json)
  file(READ "${json}" sources)
  string(JSON count LENGTH "${sources}")
  if(count EQUAL 0)
    return()
  endif()
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name MEMBER "${sources}" ${i})
    string(JSON directory GET "${sources}" "${name}")
    if(EXISTS "${release}/${name}")
      continue()
    endif()
    string(REGEX REPLACE "\\.tar$" "" top "${name}")
    get_filename_component(parent "${directory}" DIRECTORY)
    get_filename_component(folder "${directory}" NAME)
    run("packing ${name}" tar --create "--file=${release}/${name}" --sort=name --format=gnu
      --owner=0 --group=0 --numeric-owner --mode=go=rX,u+rw,a-s "--mtime=@$ENV{SOURCE_DATE_EPOCH}"
      "--directory=${parent}" "--transform=s,^${folder},${top}," "${folder}")
  endforeach()
endfunction()

# build_packages(): each platform built and packaged, its packages and the
# sources they must go with copied into the release; in made, the
# packages for the bill of materials, each with its program and that
# program's components and license; in version, homepage, issues and
# source (the source tarball's name), the project's facts, as the builds'
# records have them.
function(build_packages)
  set(made "")
  foreach(platform IN LISTS platforms)
    set(build "${source}/build/release-${platform}")
    run("building ${platform}" "${CMAKE_COMMAND}" --build "${build}" --parallel)
    run("packaging ${platform}" "${CMAKE_CPACK_COMMAND}" --config "${build}/CPackConfig.cmake" -B "${build}/packages")
    file(READ "${build}/record.json" record)
    string(JSON count LENGTH "${record}" packages)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON generator MEMBER "${record}" packages ${i})
      string(JSON file GET "${record}" packages ${generator} file)
      string(JSON program GET "${record}" packages ${generator} program)
      string(JSON program_file GET "${record}" programs ${program} file)
      string(JSON bom GET "${record}" programs ${program} bom)
      string(JSON sources GET "${record}" programs ${program} sources)
      string(JSON license GET "${record}" programs ${program} license)
      if(NOT EXISTS "${build}/packages/${file}")
        message(FATAL_ERROR "cpack made no ${file} for ${platform}")
      endif()
      file(COPY "${build}/packages/${file}" DESTINATION "${release}"
           FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      list(APPEND made --package "${file}" "${program_file}" "${bom}" "${license}")
      ship_sources("${sources}")
    endforeach()
    # The detached Authenticode signatures cpack wrote beside them, if any.
    file(GLOB signatures "${build}/packages/*.p7s")
    if(signatures)
      file(COPY ${signatures} DESTINATION "${release}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
  set(made "${made}" PARENT_SCOPE)
  foreach(fact version homepage issues source)
    string(JSON value GET "${record}" project ${fact})
    set(project_${fact} "${value}" PARENT_SCOPE)
  endforeach()
endfunction()

# source_tarball(): git's archive of the commit, under one folder, with the
# commit and its time written into cmake/source-commit
# (cmake/source_tarball.py, which the tests make theirs with too).
function(source_tarball)
  if(NOT checkout)
    message("not a git checkout: the source tarball is the one this tree came from, and is left out")
    return()
  endif()
  run("making the source tarball" "${python3}" "${source}/cmake/source_tarball.py" "${source}"
    "${release}/${project_source}")
endfunction()

# manifests(): what winget, Scoop and the AUR install the release's files
# by, beside them, written from the builds' records with their hashes and
# codes read from the release's files (cmake/manifests.py).
function(manifests)
  set(records "")
  foreach(platform IN LISTS platforms)
    list(APPEND records --record "${source}/build/release-${platform}/record.json")
  endforeach()
  run("writing the manifests of winget, Scoop and the AUR" "${python3}"
    "${source}/cmake/manifests.py" ${records} --release "${release}")
endfunction()

# inventory(): the bill of materials and SHA256SUMS (cmake/inventory.py).
function(inventory)
  execute_process(COMMAND "${python3}" "${source}/cmake/inventory.py" --version ${project_version}
                    --epoch $ENV{SOURCE_DATE_EPOCH} --commit ${commit}
                    --out "${release}/multiply-${project_version}.cdx.json"
                    --homepage "${project_homepage}"
                    --issues "${project_issues}" ${made} "${release}"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(READ "${release}/SHA256SUMS" sums)
  message("${release}:\n${sums}")
endfunction()

# sign_or_say(): signs the release with the key given, or says plainly
# that it is not signed, and how to sign it.
function(sign_or_say)
  set(key "${MULTIPLY_SIGNING_KEY}")
  if(NOT key)
    set(key "$ENV{MULTIPLY_SIGNING_KEY}")
  endif()
  if(key)
    sign_release("${release}" "${key}")
  else()
    message("The release is not signed: no MULTIPLY_SIGNING_KEY was given. To sign it, run\n"
            "  cmake -DMULTIPLY_SIGNING_KEY=<fingerprint> -P cmake/sign.cmake")
  endif()
endfunction()

read_commit()
read_platforms(platforms NAME)
authenticode_inputs()
# A zip keeps its time stamps in local time, so the builds run in UTC.
set(ENV{TZ} UTC)
check_inputs()
configure_platforms()
fresh_directory("${release}")
build_packages()
source_tarball()
manifests()
inventory()
if(authenticode)
  message("The Windows programs and installers are Authenticode-signed: ${authenticode}.")
else()
  message("The Windows programs and installers are not Authenticode-signed: no MULTIPLY_AUTHENTICODE_CERT and "
          "MULTIPLY_AUTHENTICODE_KEY were given. To sign them, make the release with both (doc/releasing.md)")
endif()
sign_or_say()
