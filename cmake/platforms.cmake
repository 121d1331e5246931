# The platforms multiply is built, tested and released for: every
# toolchain file in cmake/toolchains that declares one (with platform(),
# cmake/toolchains/platform.cmake), each with presets of its name in
# CMakePresets.json. Read without configuring anything:
#
#   cmake -DLIST=names -P cmake/platforms.cmake       the platforms
#   cmake -DLIST=packages -P cmake/platforms.cmake    the Debian packages they need
#   cmake -DLIST=compilers -P cmake/platforms.cmake   their compilers
#
# one a line. Included, it gives read_platforms(), for the release command.

cmake_minimum_required(VERSION 3.25)

# read_platforms(out what): what the platforms declare, in order and each
# once: their names (what is NAME), or a fact that platform() records
# (PACKAGES, COMPILER, ...).
function(read_platforms out what)
  file(GLOB toolchains "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/toolchains/*.cmake")
  set(found "")
  foreach(toolchain IN LISTS toolchains)
    set_property(GLOBAL PROPERTY MULTIPLY_PLATFORM_TRIPLE "")
    include("${toolchain}")
    get_property(triple GLOBAL PROPERTY MULTIPLY_PLATFORM_TRIPLE)
    if(triple AND what STREQUAL "NAME")
      get_filename_component(name "${toolchain}" NAME_WE)
      list(APPEND found ${name})
    elseif(triple)
      get_property(fact GLOBAL PROPERTY MULTIPLY_PLATFORM_${what})
      list(APPEND found ${fact})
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
  else()
    message(FATAL_ERROR "usage: cmake -DLIST=names|packages|compilers -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  # To standard output, for a shell to read.
  list(JOIN found "\n" out)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${out}")
endif()
