# Signs a release with the maintainer's OpenPGP key: the RPMs inside
# (rpmsign), then detached, ASCII-armoured signatures of SHA256SUMS and of
# the source tarball, beside them (SHA256SUMS.asc, multiply-V.tar.gz.asc:
# the files Debian's uscan and Fedora's %gpgverify check).
#
#   cmake -DMULTIPLY_SIGNING_KEY=FINGERPRINT [-DRELEASE=dir] -P cmake/sign.cmake
#
# The key is in the maintainer's keyring (GNUPGHOME, or ~/.gnupg), named by
# its fingerprint, here or in the environment variable of the same name;
# no key is ever in the repository. RELEASE is build/release unless named.
# The release command runs this at its end when it is given a key; run
# alone, it signs a release made without one. A signed RPM is other bytes
# than the unsigned one, so SHA256SUMS and the bill of materials are
# written again with their hashes (cmake/inventory.py --rehash); the signatures
# themselves are in neither, and the reproducible test compares releases
# made without a key.

cmake_minimum_required(VERSION 3.25)

# sign_release(release key): signs the release in the directory release.
function(sign_release release key)
  foreach(tool gpg rpmsign python3)
    find_program(${tool}_program ${tool})
    if(NOT ${tool}_program)
      message(FATAL_ERROR "${tool} not found: signing needs Debian's gnupg, rpm and python3")
    endif()
  endforeach()
  execute_process(COMMAND "${gpg_program}" --batch --list-secret-keys "${key}"
                  OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "no secret key ${key} in the keyring (GNUPGHOME is '$ENV{GNUPGHOME}')")
  endif()

  file(GLOB rpms "${release}/*.rpm")
  foreach(rpm IN LISTS rpms)
    execute_process(COMMAND "${rpmsign_program}" --addsign --define "_gpg_name ${key}"
                      --define "__gpg ${gpg_program}" "${rpm}"
                    INPUT_FILE /dev/null RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "rpmsign ${rpm} failed")
    endif()
  endforeach()
  # The bill of materials names the version, and the source tarball by it.
  file(GLOB bom "${release}/multiply-*.cdx.json")
  if(NOT bom MATCHES "/multiply-([^/]+)\\.cdx\\.json$")
    message(FATAL_ERROR "${release} holds no one bill of materials: it is not a release")
  endif()
  set(tarball "${release}/multiply-${CMAKE_MATCH_1}.tar.gz")
  execute_process(COMMAND "${python3_program}" "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/inventory.py" --rehash
                    --out "${bom}" "${release}"
                  COMMAND_ERROR_IS_FATAL ANY)

  set(signed "${release}/SHA256SUMS")
  if(EXISTS "${tarball}")
    list(APPEND signed "${tarball}")
  endif()
  foreach(file IN LISTS signed)
    file(REMOVE "${file}.asc")
    execute_process(COMMAND "${gpg_program}" --batch --yes --local-user "${key}" --armor --detach-sign
                      --output "${file}.asc" "${file}"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "gpg could not sign ${file}")
    endif()
  endforeach()
  message("${release} is signed with ${key}: its RPMs, SHA256SUMS.asc and the source tarball's .asc")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT MULTIPLY_SIGNING_KEY)
    set(MULTIPLY_SIGNING_KEY "$ENV{MULTIPLY_SIGNING_KEY}")
  endif()
  if(NOT MULTIPLY_SIGNING_KEY)
    message(FATAL_ERROR "usage: cmake -DMULTIPLY_SIGNING_KEY=FINGERPRINT [-DRELEASE=dir] -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  if(NOT RELEASE)
    get_filename_component(RELEASE "${CMAKE_CURRENT_LIST_DIR}/../build/release" ABSOLUTE)
  endif()
  sign_release("${RELEASE}" "${MULTIPLY_SIGNING_KEY}")
endif()
