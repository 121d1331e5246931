# The platforms multiply is built, tested and released for: every
# toolchain file in cmake/toolchains that declares one (with platform(),
# cmake/toolchains/declare-platform.cmake), each with presets of its name in
# CMakePresets.json. Read without configuring anything, one a line:
#
#   cmake -DLIST=names -P cmake/list-platforms.cmake          the platforms
#   cmake -DLIST=packages -P cmake/list-platforms.cmake       the Debian packages they need
#   cmake -DLIST=architectures -P cmake/list-platforms.cmake  the Debian architectures this machine's apt must know
#   cmake -DLIST=compilers -P cmake/list-platforms.cmake      their compilers
#   cmake -DLIST=json -P cmake/list-platforms.cmake           every fact of each, as one JSON array
#                                                              of objects (name: the toolchain's)
#
# Included, it gives read_platforms(), for the release command.

cmake_minimum_required(VERSION 3.25)

# read_platforms(out fact...): what the platforms declare, in order and
# each once: their names (the fact NAME), or a fact that platform()
# records (PACKAGES, COMPILER, ...); several facts of a platform are
# joined by "=", and a platform that lacks one of them is left out.
include("${CMAKE_CURRENT_LIST_DIR}/toolchains/declare-platform.cmake")  # MULTIPLY_PLATFORM_FACTS

# read_toolchain(toolchain): the facts the toolchain file declares, as
# platform() records them, and in triple its triple: empty where the file
# declares no platform (declare-platform.cmake).
macro(read_toolchain toolchain)
  foreach(fact IN LISTS MULTIPLY_PLATFORM_FACTS)
    set_property(GLOBAL PROPERTY MULTIPLY_PLATFORM_${fact} "")
  endforeach()
  include("${toolchain}")
  get_property(triple GLOBAL PROPERTY MULTIPLY_PLATFORM_TRIPLE)
endmacro()

function(read_platforms out)
  file(GLOB toolchains "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/toolchains/*.cmake")
  set(found "")
  foreach(toolchain IN LISTS toolchains)
    read_toolchain("${toolchain}")
    if(NOT triple)
      continue()
    endif()
    set(values "")
    foreach(fact IN LISTS ARGN)
      if(fact STREQUAL "NAME")
        get_filename_component(value "${toolchain}" NAME_WE)
      else()
        get_property(value GLOBAL PROPERTY MULTIPLY_PLATFORM_${fact})
      endif()
      if(NOT value)
        set(values "")
        break()
      endif()
      list(APPEND values "${value}")
    endforeach()
    list(JOIN values "=" entry)
    if(entry AND ARGC EQUAL 2)
      list(APPEND found ${values})
    elseif(entry)
      list(APPEND found "${entry}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(LIST STREQUAL "names")
    read_platforms(found NAME)
  elseif(LIST STREQUAL "packages")
    read_platforms(found PACKAGES)
  elseif(LIST STREQUAL "compilers")
    read_platforms(found COMPILER)
  elseif(LIST STREQUAL "json")
    file(GLOB toolchains "${CMAKE_CURRENT_LIST_DIR}/toolchains/*.cmake")
    set(found "[]")
    foreach(toolchain IN LISTS toolchains)
      read_toolchain("${toolchain}")
      if(triple)
        platform_facts_json(facts)
        get_filename_component(name "${toolchain}" NAME_WE)
        string(JSON facts SET "${facts}" name "\"${name}\"")
        string(JSON count LENGTH "${found}")
        string(JSON found SET "${found}" ${count} "${facts}")
      endif()
    endforeach()
  elseif(LIST STREQUAL "architectures")
    # Those of the sysroots of this machine's release (a platform of
    # another suite, SUITE, has its own apt: cmake/toolchains/sysroot.py),
    # and of the packages that name one.
    read_platforms(found DEBIAN)
    read_platforms(other DEBIAN SUITE)
    foreach(platform IN LISTS other)
      string(REGEX REPLACE "=.*" "" architecture "${platform}")
      list(REMOVE_ITEM found ${architecture})
    endforeach()
    read_platforms(packages PACKAGES)
    foreach(package IN LISTS packages)
      if(package MATCHES ":(.+)$")
        list(APPEND found ${CMAKE_MATCH_1})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES found)
  else()
    message(FATAL_ERROR "usage: cmake -DLIST=names|packages|architectures|compilers|json -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  # To standard output, for a shell to read.
  list(JOIN found "\n" out)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${out}")
endif()
