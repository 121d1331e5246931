# Installs the build, or makes one of its packages and unpacks it, checks
# that the files a user gets are there and that its program is the very
# file the other tests ran, and runs that program through the
# terminal-session cases of the table.
#
#   cmake -DHOW=install|TGZ|ZIP|DEB -DBUILD=dir -DWORK=dir [-DCONFIG=name]
#         -DFILES=relative;paths -DPROGRAM=relative/path -DTESTED=path
#         [-DEMULATOR=wine] [-DDEPENDS=regex] -P installed.cmake
#
# FILES and PROGRAM are relative to the installation prefix: the prefix
# given to cmake --install, /usr for the Debian package, the one folder an
# archive holds. TESTED is the program the build made. DEPENDS is what the
# Debian package's Depends field must match.

cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} failed (${status}):\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/root")
set(root "${WORK}/root")

if(HOW STREQUAL "install")
  run("${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${root}" --config "${CONFIG}")
else()
  run("${CMAKE_CPACK_COMMAND}" -G ${HOW} -B "${WORK}" --config "${BUILD}/CPackConfig.cmake")
  file(GLOB package LIST_DIRECTORIES false "${WORK}/*.tar.gz" "${WORK}/*.zip" "${WORK}/*.deb")
  list(LENGTH package count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "cpack -G ${HOW} made ${count} packages: ${package}")
  endif()
  message("made ${package}")
  if(HOW STREQUAL "DEB")
    run(dpkg-deb -x "${package}" "${root}")
    foreach(field Package Version Architecture Section Maintainer Depends)
      execute_process(COMMAND dpkg-deb -f "${package}" ${field}
                      OUTPUT_VARIABLE ${field} OUTPUT_STRIP_TRAILING_WHITESPACE)
      message("  ${field}: ${${field}}")
    endforeach()
    if(NOT Package STREQUAL "multiply" OR Version STREQUAL "" OR NOT Section STREQUAL "math"
       OR Maintainer STREQUAL "" OR NOT Depends MATCHES "${DEPENDS}")
      message(FATAL_ERROR "the control fields are not those of multiply, section math, with a maintainer "
                          "and dependencies matching '${DEPENDS}'")
    endif()
    set(root "${root}/usr")  # where a Debian package installs
  else()
    # An archive holds one folder named after the package.
    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${package}" WORKING_DIRECTORY "${root}"
                    RESULT_VARIABLE status)
    file(GLOB top LIST_DIRECTORIES true "${root}/*")
    list(LENGTH top count)
    if(NOT status EQUAL 0 OR NOT count EQUAL 1)
      message(FATAL_ERROR "${package} did not unpack to one folder: ${top}")
    endif()
    set(root "${top}")
  endif()
endif()

foreach(file IN LISTS FILES PROGRAM)
  if(NOT EXISTS "${root}/${file}")
    file(GLOB_RECURSE got RELATIVE "${root}" "${root}/*")
    message(FATAL_ERROR "${file} is missing; there is only: ${got}")
  endif()
endforeach()

# Texts for Windows users have CRLF line ends, every one of them. The
# bytes are read as hexadecimal pairs: file(READ) as text drops each \r.
foreach(file IN LISTS FILES)
  if(file MATCHES "\\.txt$")
    file(READ "${root}/${file}" hex HEX)
    string(REGEX REPLACE "(..)" "\\1 " pairs "${hex}")
    string(REPLACE "0d 0a " "" bare "${pairs}")
    if(bare STREQUAL pairs OR bare MATCHES "(^| )0a ")
      message(FATAL_ERROR "${file} does not have CRLF line ends throughout")
    endif()
  endif()
endforeach()

# What the package holds is what was tested, byte for byte: nothing strips
# or stamps it on the way.
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${root}/${PROGRAM}" "${TESTED}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} is not the same file as ${TESTED}, which the tests ran")
endif()
message("${PROGRAM} is the tested program, byte for byte")

get_filename_component(tests_dir "${CMAKE_CURRENT_LIST_FILE}" DIRECTORY)
execute_process(
  COMMAND python3 "${tests_dir}/cases.py" "--sections=a terminal session" -- ${EMULATOR} "${root}/${PROGRAM}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the program in ${root} failed its cases")
endif()
