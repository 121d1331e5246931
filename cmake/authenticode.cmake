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
# version, which the lock pins (tools): another stops the signing. With
# none of these given, nothing is signed.

# authenticode_check_tool(): osslsigncode, as the lock pins it
# (cmake/toolchains/sysroot.py tool says whether it is), in
# osslsigncode_program.
function(authenticode_check_tool)
  find_program(osslsigncode_program osslsigncode)
  if(NOT osslsigncode_program)
    message(FATAL_ERROR "osslsigncode not found: it signs the Windows programs and installers (install Debian's osslsigncode)")
  endif()
  find_program(authenticode_python3 python3 REQUIRED)
  execute_process(COMMAND "${authenticode_python3}" "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/toolchains/sysroot.py"
                    tool osslsigncode "${osslsigncode_program}"
                  ERROR_VARIABLE said ERROR_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${said}")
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
