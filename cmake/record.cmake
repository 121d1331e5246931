# The record of what a build made: one JSON file for each build tree, at
# MULTIPLY_RECORD (CMakeLists.txt; the presets put every preset's into
# build/records/), written when the build is generated. Whatever needs a
# build's facts reads them here, as tools read CMake's File API replies,
# instead of working a path out by a rule of its own: the packages
# (cmake/cpack-contents.cmake), the release (cmake/release.cmake),
# cmake/startup-order.py and the tests. Included last by CMakeLists.txt.
#
#   project   name, version, homepage, issues, downloads, maintainer,
#             publisher and summary: project()'s facts and the address;
#             source, the name of the source tarball (release.cmake
#             makes it; the recipes build it); hardening, the flags
#             harden() asks for (compile, fortify, link: CMakeLists.txt);
#             and windows_folders, where the Windows installer puts the
#             program (cmake/packages.cmake)
#   platform  name (MULTIPLY_PLATFORM: the preset's, for the release's
#             platforms), system, processor and emulator, and what
#             platform() declared (cmake/toolchains/declare-platform.cmake), each
#             fact by its name in lower case (cpus and packages as lists)
#   programs  each program, by its target: its form, its file, what the
#             build made of it beside (map, notices, bom, sources,
#             incomplete, license: add_multiply()'s properties), and the
#             tests of it
#   packages  each package the build makes, by CPack generator: its
#             file's name and the program it carries (cmake/packages.cmake)
#   tests     each test the build declares, by its name: its label
#   build     the build's directory, where CTest reports what ran

include("${CMAKE_CURRENT_LIST_DIR}/json.cmake")

json_object(project name "${PROJECT_NAME}" version "${PROJECT_VERSION}" homepage "${PROJECT_HOMEPAGE_URL}"
  issues "${MULTIPLY_ISSUES_URL}" downloads "${MULTIPLY_DOWNLOADS_URL}" maintainer "${MULTIPLY_MAINTAINER}"
  publisher "${CPACK_PACKAGE_VENDOR}" summary "${PROJECT_DESCRIPTION}" source "${MULTIPLY_SOURCE_NAME}")

# What the documents say of the build: the hardening it asks for
# (CMakeLists.txt) and where the Windows installer puts the program
# (cmake/packages.cmake).
json_list(compile ${MULTIPLY_HARDENING_COMPILE})
json_list(link ${MULTIPLY_HARDENING_LINK})
json_list(folders ${MULTIPLY_WINDOWS_FOLDERS})
json_string(fortify "${MULTIPLY_HARDENING_FORTIFY}")
json_object(hardening JSON compile "${compile}" fortify "${fortify}" link "${link}")
string(JSON project SET "${project}" hardening "${hardening}")
string(JSON project SET "${project}" windows_folders "${folders}")

json_object(platform name "${MULTIPLY_PLATFORM}" system "${CMAKE_SYSTEM_NAME}" processor "${CMAKE_SYSTEM_PROCESSOR}")
json_list(emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
string(JSON platform SET "${platform}" emulator "${emulator}")
if(COMMAND platform_facts_json)  # cmake/toolchains/declare-platform.cmake's
  platform_facts_json(facts)
  string(JSON count LENGTH "${facts}")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON key MEMBER "${facts}" ${i})
    string(JSON value GET "${facts}" ${key})
    string(JSON type TYPE "${facts}" ${key})
    if(NOT type STREQUAL "ARRAY")
      json_string(value "${value}")
    endif()
    string(JSON platform SET "${platform}" ${key} "${value}")
  endforeach()
endif()

get_property(programs GLOBAL PROPERTY MULTIPLY_PROGRAMS)
set(made "{}")
foreach(program IN LISTS programs)
  set(pairs form "$<TARGET_PROPERTY:${program},MULTIPLY_LINK>" file "$<TARGET_FILE:${program}>")
  foreach(property MAP NOTICES BOM SOURCES INCOMPLETE LICENSE)
    get_target_property(path ${program} MULTIPLY_${property})
    if(path)
      string(TOLOWER ${property} key)
      list(APPEND pairs ${key} "${path}")
    endif()
  endforeach()
  json_object(entry ${pairs})
  get_property(tests TARGET ${program} PROPERTY MULTIPLY_TESTS)
  json_list(tests ${tests})
  string(JSON entry SET "${entry}" tests "${tests}")
  string(JSON made SET "${made}" ${program} "${entry}")
endforeach()

get_property(packages GLOBAL PROPERTY MULTIPLY_RECORD_PACKAGES)
if(NOT packages)
  set(packages "{}")
endif()
get_property(labelled GLOBAL PROPERTY MULTIPLY_TEST_LABELS)
json_object(tests ${labelled})
json_string(build "${CMAKE_BINARY_DIR}")
json_object(record JSON project "${project}" platform "${platform}" programs "${made}" packages "${packages}"
  tests "${tests}" build "${build}")
file(GENERATE OUTPUT "${MULTIPLY_RECORD}" CONTENT "${record}\n")
