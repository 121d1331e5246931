# Run by cpack once it has staged what a package holds, before it makes
# the package (CPACK_PRE_BUILD_SCRIPTS): the Windows program staged for
# the zip and the MSI is signed there, or given its published signature
# (cmake/authenticode.cmake), so that both packages hold the signed one.
# The packages of other systems hold no multiply.exe, and nothing happens.

include("${CMAKE_CURRENT_LIST_DIR}/authenticode.cmake")
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_DIRECTORY}/multiply.exe")
foreach(program IN LISTS programs)
  authenticode("${program}" "${CPACK_PACKAGE_FILE_NAME}.exe.p7s")
endforeach()
