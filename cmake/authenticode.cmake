# Authenticode: signs a Windows program or installer, or attaches the
# detached signature a release published of it, so that the same bytes
# come back. Read by cpack: cmake/cpack-authenticode.cmake signs the
# staged multiply.exe before the zip and the MSI are made of it, and
# cmake/cpack-msi.cmake the MSI once made. The release (cmake/release.cmake)
# gives what to sign with in the environment, never on a command line or
# in a file of the build:
#
#   MULTIPLY_AUTHENTICODE_CERT      the certificate, with its chain (PEM)
#   MULTIPLY_AUTHENTICODE_KEY       its private key: a file, or a PKCS#11
#                                   key's id or URI, with
#   MULTIPLY_AUTHENTICODE_PKCS11_MODULE  the PKCS#11 module that holds it
#   MULTIPLY_AUTHENTICODE_PASSFILE  a file that holds the key's password
#   MULTIPLY_AUTHENTICODE_SIGNATURES  a directory of a release's detached
#                                   signatures (*.p7s), which are attached
#                                   instead, where one is there for a file
#   MULTIPLY_AUTHENTICODE_CAFILE    the CA that an attached signature is
#                                   verified against, where the system's
#                                   CAs do not hold it
#
# Each signature is made at SOURCE_DATE_EPOCH, with no timestamp (which
# would come from a server at a time of its own), so that the same sources,
# key and osslsigncode give the same bytes; and its detached signature,
# what osslsigncode extract-signature gives, is written beside the
# packages, named after the package and the file (multiply-V-win64.exe.p7s,
# multiply-V-win64.msi.p7s). Signed bytes depend on osslsigncode's
# version, which cmake/toolchains/packages.lock.json pins (tools): another
# stops the signing. With none of these given, nothing is signed.

# authenticode_check_tool(): osslsigncode, as the lock pins it, in
# osslsigncode_program.
function(authenticode_check_tool)
  find_program(osslsigncode_program osslsigncode)
  if(NOT osslsigncode_program)
    message(FATAL_ERROR "osslsigncode not found: it signs the Windows programs and installers (install Debian's osslsigncode)")
  endif()
  file(READ "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/toolchains/packages.lock.json" lock)
  string(JSON count LENGTH "${lock}" tools)
  set(locked "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${lock}" tools ${i} name)
    if(name STREQUAL "osslsigncode")
      string(JSON locked GET "${lock}" tools ${i} version)
    endif()
  endforeach()
  # The version the program found says, against the lock's upstream one;
  # and where dpkg knows the program's file, its package's, against the
  # lock's own.
  execute_process(COMMAND "${osslsigncode_program}" --version OUTPUT_VARIABLE said ERROR_QUIET)
  string(REGEX MATCH "^osslsigncode ([^, \n]+)" said "${said}")
  set(installed "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^[0-9]+:|-[^-]*$" "" upstream "${locked}")
  if(installed STREQUAL upstream)
    file(REAL_PATH "${osslsigncode_program}" real)
    execute_process(COMMAND dpkg-query -S "${real}" OUTPUT_VARIABLE owner ERROR_QUIET RESULT_VARIABLE status)
    if(status EQUAL 0 AND owner MATCHES "^osslsigncode: ")
      execute_process(COMMAND dpkg-query -W -f=\${Version} osslsigncode OUTPUT_VARIABLE installed ERROR_QUIET)
      set(upstream "${locked}")
    endif()
  endif()
  if(NOT installed STREQUAL upstream)
    message(FATAL_ERROR "osslsigncode (${osslsigncode_program}) is ${installed}, and "
      "cmake/toolchains/packages.lock.json says ${locked}: the signed bytes depend on its version. Install "
      "osslsigncode=${locked}, or move the lock (python3 cmake/toolchains/sysroot.py lock) and commit it")
  endif()
  set(osslsigncode_program "${osslsigncode_program}" PARENT_SCOPE)
endfunction()

# authenticode(file signature): file signed in place, or its detached
# signature (named signature, in MULTIPLY_AUTHENTICODE_SIGNATURES)
# attached; the detached signature written into CPACK_PACKAGE_DIRECTORY.
# Nothing, where nothing to sign with is given.
function(authenticode file signature)
  set(signatures "$ENV{MULTIPLY_AUTHENTICODE_SIGNATURES}")
  set(certificate "$ENV{MULTIPLY_AUTHENTICODE_CERT}")
  set(key "$ENV{MULTIPLY_AUTHENTICODE_KEY}")
  if(NOT signatures AND NOT certificate)
    return()
  endif()
  authenticode_check_tool()
  set(signed "${file}.signed")
  if(signatures AND EXISTS "${signatures}/${signature}")
    set(command attach-signature -sigin "${signatures}/${signature}")
    if(NOT "$ENV{MULTIPLY_AUTHENTICODE_CAFILE}" STREQUAL "")
      list(APPEND command -CAfile "$ENV{MULTIPLY_AUTHENTICODE_CAFILE}")
    endif()
    set(what "attaching ${signature} to")
  elseif(certificate AND key)
    if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
      message(FATAL_ERROR "signing ${file}: SOURCE_DATE_EPOCH is not set, and a signature is made at that time")
    endif()
    set(command sign -certs "${certificate}" -key "${key}" -h sha256 -n "${CPACK_PACKAGE_NAME}"
      -i "${CPACK_PACKAGE_HOMEPAGE_URL}" -time "$ENV{SOURCE_DATE_EPOCH}")
    if(NOT "$ENV{MULTIPLY_AUTHENTICODE_PKCS11_MODULE}" STREQUAL "")
      list(APPEND command -pkcs11module "$ENV{MULTIPLY_AUTHENTICODE_PKCS11_MODULE}")
    endif()
    if(NOT "$ENV{MULTIPLY_AUTHENTICODE_PASSFILE}" STREQUAL "")
      list(APPEND command -readpass "$ENV{MULTIPLY_AUTHENTICODE_PASSFILE}")
    endif()
    set(what "signing")
  else()
    message(FATAL_ERROR "${signatures} holds no ${signature}, and no certificate and key to sign ${file} with were given")
  endif()
  file(REMOVE "${signed}")
  execute_process(COMMAND "${osslsigncode_program}" ${command} -in "${file}" -out "${signed}"
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "osslsigncode failed ${what} ${file}:\n${out}")
  endif()
  file(RENAME "${signed}" "${file}")
  execute_process(COMMAND "${osslsigncode_program}" extract-signature -in "${file}"
                    -out "${CPACK_PACKAGE_DIRECTORY}/${signature}.new"
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "osslsigncode extract-signature failed on ${file}:\n${out}")
  endif()
  file(RENAME "${CPACK_PACKAGE_DIRECTORY}/${signature}.new" "${CPACK_PACKAGE_DIRECTORY}/${signature}")
  message(STATUS "Authenticode: ${what} ${file}")
endfunction()
