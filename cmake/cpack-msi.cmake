# Run by cpack's External generator once it has staged what the zip holds
# (CPACK_EXTERNAL_PACKAGE_SCRIPT): makes the Windows installer of it, an
# MSI, with msitools' wixl from cmake/multiply.wxs.in.
#
# The installer puts the program's folder on the system PATH and takes it
# off again when it is removed. wixl has no element for that, so msibuild
# adds Windows Installer's Environment table and the two standard actions
# that read it.
#
# Its codes: the UpgradeCode is the platform's (its toolchain file), the
# same for every version, so that a newer version replaces an older one;
# the ProductCode and the components' codes are derived from it, the
# ProductCode with the version too. The package code is derived from what
# the package holds. The same files and SOURCE_DATE_EPOCH give the same
# bytes: wixl writes the time it runs into the summary information, so it
# runs at SOURCE_DATE_EPOCH under faketime, and the cabinet keeps the
# files' times, which are set to it.

foreach(tool wixl msibuild faketime touch)
  find_program(${tool}_program ${tool})
  if(NOT ${tool}_program)
    message(FATAL_ERROR "${tool} not found: the Windows installer needs Debian's wixl, msitools and faketime")
  endif()
endforeach()

set(staged "${CPACK_TEMPORARY_DIRECTORY}")
set(version "${CPACK_PACKAGE_VERSION}")
set(upgrade_code "${CPACK_MULTIPLY_UPGRADE_CODE}")
if(CPACK_MULTIPLY_MSI_ARCH STREQUAL "x64")
  set(program_files ProgramFiles64Folder)
  set(win64 yes)
  set(template "x64;1033")
else()
  set(program_files ProgramFilesFolder)
  set(win64 no)
  set(template "Intel;1033")
endif()
string(UUID product_code NAMESPACE ${upgrade_code} NAME "product ${version}" TYPE SHA1 UPPER)
string(UUID program_component NAMESPACE ${upgrade_code} NAME "component program" TYPE SHA1 UPPER)
string(UUID texts_component NAMESPACE ${upgrade_code} NAME "component texts" TYPE SHA1 UPPER)

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
  string(TIMESTAMP epoch "%s" UTC)
endif()
string(TIMESTAMP when "%Y-%m-%d %H:%M:%S" UTC)  # SOURCE_DATE_EPOCH's, where it is set

set(wxs "${CPACK_TOPLEVEL_DIRECTORY}/multiply.wxs")
set(msi "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi")
configure_file("${CMAKE_CURRENT_LIST_DIR}/multiply.wxs.in" "${wxs}" @ONLY)

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${staged}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  # wixl only warns of what it does not know, and leaves it out.
  if(NOT status EQUAL 0 OR out MATCHES "WARNING|CRITICAL")
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${status}):\n${out}")
  endif()
endfunction()

file(GLOB files "${staged}/*")
run("${touch_program}" -d @${epoch} ${files})
run("${CMAKE_COMMAND}" -E env TZ=UTC "${faketime_program}" -f "@${when}"
    "${wixl_program}" --arch ${CPACK_MULTIPLY_MSI_ARCH} --output "${msi}" "${wxs}")

# The folder on PATH while the program is installed: = sets it, - takes it
# off on removal, * makes it the system's; [~]; appends to what is there.
file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/Environment.idt"
  "Environment\tName\tValue\tComponent_\n"
  "s72\tl255\tL255\ts72\n"
  "Environment\tEnvironment\n"
  "PATH\t=-*PATH\t[~];[INSTALLDIR]\tProgram\n")
set(hashes "")
foreach(file IN LISTS files)
  file(SHA256 "${file}" hash)
  string(APPEND hashes "${hash} ")
endforeach()
string(UUID package_code NAMESPACE ${product_code} NAME "${hashes}${epoch}" TYPE SHA1 UPPER)
# (Not through run(): the template's ";" would split it.)
execute_process(COMMAND "${msibuild_program}" "${msi}" -i "${CPACK_TOPLEVEL_DIRECTORY}/Environment.idt"
    -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('RemoveEnvironmentStrings', 3300)"
    -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('WriteEnvironmentStrings', 5200)"
    -s "multiply ${version}" "${CPACK_PACKAGE_VENDOR}" "${template}" "{${package_code}}"
  RESULT_VARIABLE status ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "msibuild ${msi} failed (${status}):\n${out}")
endif()

# Signed once made, where the release gives what to sign with
# (cmake/authenticode.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/authenticode.cmake")
authenticode("${msi}" "${CPACK_PACKAGE_FILE_NAME}.msi.p7s")

set(CPACK_EXTERNAL_BUILT_PACKAGES "${msi}")
