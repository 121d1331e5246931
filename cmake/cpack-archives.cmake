# Run by cpack once it has made its packages (CPACK_POST_BUILD_SCRIPTS):
# writes each tarball and zip again in a fixed order, owned by root, so
# that the same sources give the same bytes on any file system and for any
# user (cpack-archives.py says how); and each .deb's members 0644 whatever
# the umask (CPack sorts them and makes root their owner itself).

find_program(python3 python3)
if(NOT python3)
  message(FATAL_ERROR "python3 not found: it writes the archives in a fixed order (install Debian's python3)")
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.(tar\\.gz|zip|deb)$")
    execute_process(COMMAND "${python3}" "${CMAKE_CURRENT_LIST_DIR}/cpack-archives.py" "${package}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
