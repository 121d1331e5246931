# What each program carries of others' code, and under what: after each
# link, cmake/notices.py reads the program's link map with
# cmake/components.toml and writes the files add_multiply() names as its
# properties: its THIRD-PARTY-NOTICES (MULTIPLY_NOTICES), the components
# of its bill of materials (MULTIPLY_BOM), the sources that must go with
# it (MULTIPLY_SOURCES), what its notices lack (MULTIPLY_INCOMPLETE, which
# stops any package made of it: cmake/cpack-contents.cmake) and its
# license, as an SPDX expression (MULTIPLY_LICENSE); and for the program
# the Debian package carries, its Debian copyright file, copyright.
#
# Included by CMakeLists.txt once it has made the programs; reads the
# global property MULTIPLY_PROGRAMS and the platform's declaration
# (cmake/toolchains/declare-platform.cmake), and names the program of the
# Debian package by multiply_package_program() (cmake/packages.cmake,
# included before it).

include(GNUInstallDirs)
get_property(programs GLOBAL PROPERTY MULTIPLY_PROGRAMS)
get_property(glibc GLOBAL PROPERTY MULTIPLY_PLATFORM_GLIBC)
file(GLOB licenses "${PROJECT_SOURCE_DIR}/cmake/licenses/*")
multiply_package_program(deb_program DEB)  # cmake/packages.cmake's

foreach(program IN LISTS programs)
  foreach(property LINK MAP NOTICES BOM SOURCES INCOMPLETE LICENSE)  # add_multiply()'s
    get_target_property(${property} ${program} MULTIPLY_${property})
  endforeach()
  set(outputs "${NOTICES}" "${BOM}" "${SOURCES}" "${LICENSE}")
  set(arguments --components "${PROJECT_SOURCE_DIR}/cmake/components.toml" --map "${MAP}"
    --program "$<TARGET_FILE:${program}>"
    "--title=multiply ${PROJECT_VERSION} for ${CMAKE_SYSTEM_NAME} on ${CMAKE_SYSTEM_PROCESSOR}"
    --notices "${NOTICES}" --bom "${BOM}" --sources "${SOURCES}" --incomplete "${INCOMPLETE}"
    --license-expression "${LICENSE}" "--kind=${CMAKE_SYSTEM_NAME} ${LINK}")
  if(CMAKE_SYSROOT)
    list(APPEND arguments --sysroot "${CMAKE_SYSROOT}")
  endif()
  if(CMAKE_READELF)
    list(APPEND arguments --readelf "${CMAKE_READELF}")
  endif()
  if(WIN32)
    list(APPEND arguments --crlf)
  endif()
  if(glibc AND NOT LINK STREQUAL "static")
    list(APPEND arguments --glibc ${glibc})
  endif()
  if(program STREQUAL deb_program AND NOT WIN32)
    list(APPEND outputs "${CMAKE_CURRENT_BINARY_DIR}/copyright")
    list(APPEND arguments --copyright "${CMAKE_CURRENT_BINARY_DIR}/copyright"
      --installed-as usr/${CMAKE_INSTALL_BINDIR}/multiply --license "${PROJECT_SOURCE_DIR}/LICENSE"
      "--homepage=${PROJECT_HOMEPAGE_URL}")
  endif()
  add_custom_command(OUTPUT ${outputs}
    COMMAND "${PYTHON3}" "${PROJECT_SOURCE_DIR}/cmake/notices.py" ${arguments}
    DEPENDS ${program} "${PROJECT_SOURCE_DIR}/cmake/components.toml" "${PROJECT_SOURCE_DIR}/cmake/notices.py"
      "${PROJECT_SOURCE_DIR}/cmake/license.py" "${PROJECT_SOURCE_DIR}/LICENSE" ${licenses}
    COMMENT "Writing the notices of ${program}" VERBATIM)
  add_custom_target(${program}-notices ALL DEPENDS ${outputs})
endforeach()
