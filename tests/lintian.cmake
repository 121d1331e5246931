# Makes the Debian package and has lintian, with its default settings,
# check it: anything it prints, error, warning or other, fails the test.
#
#   cmake -DLINTIAN=path -DBUILD=dir -DWORK=dir -P lintian.cmake

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND "${CMAKE_CPACK_COMMAND}" -G DEB -B "${WORK}" --config "${BUILD}/CPackConfig.cmake"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB package "${WORK}/*.deb")
if(NOT status EQUAL 0 OR NOT package)
  message(FATAL_ERROR "cpack -G DEB failed (${status}):\n${out}")
endif()

execute_process(COMMAND "${LINTIAN}" "${package}" RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE errors)
# Run as root, as CI runs, lintian says so first; that is about the
# caller, not the package.
string(REPLACE "running with root privileges is not recommended!\n" "" errors "${errors}")
if(NOT status EQUAL 0 OR NOT out STREQUAL "" OR NOT errors STREQUAL "")
  message(FATAL_ERROR "lintian ${package} (exit status ${status}):\n${out}${errors}")
endif()
message("lintian ${package}: nothing to say")
