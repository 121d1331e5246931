# Has a distribution's checker check the package that a package test
# made: lintian the Debian package, with its default settings, and rpmlint
# the RPM, with cmake/rpmlintrc, whose every filter gives its reason.
# Anything it says, error, warning or other, fails.
#
#   cmake -DTOOL=lintian|rpmlint -DPACKAGES=dir [-DRPMLINTRC=file] [-DSTRIPPED=0] -P lint.cmake
#
# STRIPPED=0 says that the build's programs are not stripped (it is not an
# optimised one): lintian's remark on that is left out, and said to be.

cmake_minimum_required(VERSION 3.25)

if(TOOL STREQUAL "lintian")
  file(GLOB packages "${PACKAGES}/*.deb")
else()
  file(GLOB packages "${PACKAGES}/*.rpm")
endif()
if(NOT packages)
  message(FATAL_ERROR "no package in ${PACKAGES}: its package test makes it")
endif()
foreach(package IN LISTS packages)
  if(TOOL STREQUAL "lintian")
    set(suppress "")
    if(DEFINED STRIPPED AND NOT STRIPPED)
      message("the build does not strip its programs: lintian's unstripped-binary-or-object is left out")
      set(suppress --suppress-tags unstripped-binary-or-object)
    endif()
    execute_process(COMMAND lintian ${suppress} "${package}" RESULT_VARIABLE status
                    OUTPUT_VARIABLE out ERROR_VARIABLE errors)
    # Run as root, as CI runs, lintian says so first; that is about the
    # caller, not the package.
    string(REPLACE "running with root privileges is not recommended!\n" "" errors "${errors}")
    set(quiet FALSE)
    if(out STREQUAL "" AND errors STREQUAL "")
      set(quiet TRUE)
    endif()
  else()
    execute_process(COMMAND rpmlint --rpmlintrc "${RPMLINTRC}" "${package}" RESULT_VARIABLE status
                    OUTPUT_VARIABLE out ERROR_VARIABLE errors)
    # It always ends with its count, and says nothing else of a clean package.
    set(quiet FALSE)
    if(out MATCHES " 0 errors, 0 warnings, 0 badness;" AND NOT out MATCHES ": [EWI]: " AND errors STREQUAL "")
      set(quiet TRUE)
    endif()
  endif()
  if(NOT status EQUAL 0 OR NOT quiet)
    message(FATAL_ERROR "${TOOL} ${package} (exit status ${status}):\n${out}${errors}")
  endif()
  message("${TOOL} ${package}: nothing to say")
endforeach()
