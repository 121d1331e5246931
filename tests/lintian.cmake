# Has lintian, with its default settings, check the Debian package that
# package-deb made: anything it prints, error, warning or other, fails.
#
#   cmake -DPACKAGES=dir -P lintian.cmake

cmake_minimum_required(VERSION 3.25)

file(GLOB packages "${PACKAGES}/*.deb")
if(NOT packages)
  message(FATAL_ERROR "no .deb in ${PACKAGES}: package-deb makes it")
endif()
foreach(package IN LISTS packages)
  execute_process(COMMAND lintian "${package}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE errors)
  # Run as root, as CI runs, lintian says so first; that is about the
  # caller, not the package.
  string(REPLACE "running with root privileges is not recommended!\n" "" errors "${errors}")
  if(NOT status EQUAL 0 OR NOT out STREQUAL "" OR NOT errors STREQUAL "")
    message(FATAL_ERROR "lintian ${package} (exit status ${status}):\n${out}${errors}")
  endif()
  message("lintian ${package}: nothing to say")
endforeach()
