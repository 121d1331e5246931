# The packages CPack makes of a build, and which program each carries: on
# Linux a tarball, a Debian package and, where the platform declares an
# RPM architecture, an RPM; on Windows a zip and, where the platform
# declares an installer's UpgradeCode, an MSI. Each program is installed
# as a component of its own, with its notices; CPack's settings of each
# package are here, and cmake/cpack-contents.cmake, which cpack runs,
# gives each package the components it holds.
#
# Included by CMakeLists.txt once it has made the programs, before the
# notices (cmake/notices.cmake) and the texts (cmake/texts.cmake), which
# read what it sets: multiply_package_program(), the layout of an
# installed tree (program_directory, text_directory, notices_name) and
# CPACK_PACKAGE_FILE_NAME. It reads the global property MULTIPLY_PROGRAMS
# (CMakeLists.txt), each program's MULTIPLY_LINK, and the platform's
# declaration (cmake/toolchains/declare-platform.cmake). It sets the
# global properties MULTIPLY_GENERATORS, the CPack generators of the
# packages, and MULTIPLY_RECORD_PACKAGES, the packages by generator, each
# with its file's name and the program it carries, for the build's record.

include(GNUInstallDirs)
set(CPACK_PACKAGE_VENDOR "multiply")
get_property(programs GLOBAL PROPERTY MULTIPLY_PROGRAMS)
get_property(debian_architecture GLOBAL PROPERTY MULTIPLY_PLATFORM_DEBIAN)
get_property(rpm_architecture GLOBAL PROPERTY MULTIPLY_PLATFORM_RPM)
get_property(download GLOBAL PROPERTY MULTIPLY_PLATFORM_DOWNLOAD)
get_property(upgrade_code GLOBAL PROPERTY MULTIPLY_PLATFORM_MSI)
get_property(msi_arch GLOBAL PROPERTY MULTIPLY_PLATFORM_MSI_ARCH)
get_property(glibc GLOBAL PROPERTY MULTIPLY_PLATFORM_GLIBC)

# --- Which packages, and which program each carries -------------------------

# A Debian package carries a program that links the C library dynamically,
# an RPM the static one (multiply_package_program, below), so each is
# made where the build makes such a program.
set(forms "")
foreach(program IN LISTS programs)
  get_target_property(form ${program} MULTIPLY_LINK)
  list(APPEND forms ${form})
endforeach()
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(upgrade_code)
    list(APPEND CPACK_GENERATOR External)  # the MSI: cmake/cpack-msi.cmake
  endif()
else()
  set(CPACK_GENERATOR TGZ)
  if(NOT debian_architecture)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE debian_architecture
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  set(dynamic ${forms})
  list(REMOVE_ITEM dynamic static)
  if(debian_architecture AND dynamic)
    list(APPEND CPACK_GENERATOR DEB)
  endif()
  if(rpm_architecture AND "static" IN_LIST forms)
    list(APPEND CPACK_GENERATOR RPM)
  endif()
endif()

# multiply_package_program(out generator): the program that a package of
# the CPack generator carries. A Debian package carries one that links the
# C library dynamically, as Debian's policy asks (Policy 10.1); a tarball,
# which is for any Linux, and an RPM, which is for every RPM distribution
# from RHEL 7 on, the static one; each the first program where there is no
# such one, and so does anything else.
function(multiply_package_program out generator)
  get_property(programs GLOBAL PROPERTY MULTIPLY_PROGRAMS)
  list(GET programs 0 chosen)
  foreach(program IN LISTS programs)
    get_target_property(form ${program} MULTIPLY_LINK)
    if((generator STREQUAL "DEB" AND NOT form STREQUAL "static")
       OR (generator MATCHES "^(TGZ|RPM)$" AND form STREQUAL "static"))
      set(chosen ${program})
      break()
    endif()
  endforeach()
  set(${out} ${chosen} PARENT_SCOPE)
endfunction()

# --- The installed tree -----------------------------------------------------

if(WIN32)
  # Unpacked or installed on Windows, the program and its texts stand side
  # by side, as .txt files with CRLF line ends, which every Windows editor
  # opens.
  set(program_directory .)
  set(text_directory .)
  set(notices_name THIRD-PARTY-NOTICES.txt)
else()
  set(program_directory ${CMAKE_INSTALL_BINDIR})
  set(text_directory ${CMAKE_INSTALL_DOCDIR})
  set(notices_name THIRD-PARTY-NOTICES)
endif()

# The directories that installing and packaging make are 0755 whatever the
# umask of whoever installs or packages (Debian 13 gives a user 002): the
# packages are then the same bytes for everyone, and lintian finds no
# group-writable directory. (Installed files have fixed modes already.)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})

foreach(program IN LISTS programs)
  # Each program is a component of its own, with its notices: the first is
  # what cmake --install installs, and CPack puts in each package the one
  # that multiply_package_program names (cmake/cpack-contents.cmake).
  if(program STREQUAL "multiply")
    set(exclude "")
  else()
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  install(PROGRAMS $<TARGET_FILE:${program}> DESTINATION ${program_directory}
    RENAME multiply${CMAKE_EXECUTABLE_SUFFIX} COMPONENT ${program} ${exclude})
  get_target_property(notices ${program} MULTIPLY_NOTICES)
  install(FILES "${notices}" DESTINATION ${text_directory} RENAME ${notices_name}
    COMPONENT ${program} ${exclude})
endforeach()

# --- What CPack makes of it -------------------------------------------------

# A download is named for its platform, as it declares; a build of no
# platform of the release, as CPack names it.
if(download)
  set(CPACK_SYSTEM_NAME "${download}")
else()
  set(CPACK_SYSTEM_NAME "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")

file(READ doc/description.txt description)
string(STRIP "${description}" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack-contents.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack-archives.cmake")
# The Windows program signed before the zip and the MSI are made of it,
# where the release gives what to sign with (cmake/authenticode.cmake).
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack-authenticode.cmake")
set(CPACK_MULTIPLY_ISSUES_URL "${MULTIPLY_ISSUES_URL}")

set(CPACK_DEBIAN_FILE_NAME "${PROJECT_NAME}_${PROJECT_VERSION}_${debian_architecture}.deb")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${debian_architecture})
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MULTIPLY_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
if(glibc)
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "\nIt runs with the GNU C library ${glibc} or newer.")
endif()
# The program of a platform's Debian package depends on the C library at
# the version the platform declares, which the shared-libraries test reads
# from the program: dpkg-shlibdeps, run
# against a cross compiler's libraries, names the target's C library with
# an architecture qualifier (libc6:arm64), which a package's Depends must
# not. On this machine's own build, dpkg-shlibdeps says.
multiply_package_program(deb_program DEB)
get_target_property(deb_form ${deb_program} MULTIPLY_LINK)
if(NOT glibc)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(deb_form STREQUAL "runtime")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${glibc})")
else()
  message(WARNING "a program of a declared platform, linked to the shared C++ library, gets no Depends")
endif()

# The RPM carries the static program, which needs nothing of the system:
# it requires nothing but the rpmlib features of its format, all of them
# known to RHEL 7's rpm (an xz payload, SHA-256 file digests), and owns
# no directory of the system's. The program in it is the one the tests
# ran: rpmbuild's own steps after the install, which strip and stamp
# programs, compress manual pages and add build-id links, are turned off.
# Its header takes its build time and host from SOURCE_DATE_EPOCH and a
# fixed name, so that it is the same bytes when built again.
set(CPACK_RPM_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-1.${rpm_architecture}.rpm")
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${rpm_architecture})
set(CPACK_RPM_PACKAGE_RELEASE 1)
# (Its License, what its program carries, is read when it is made:
# cmake/cpack-contents.cmake.)
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}
Its program is static: it needs nothing of the system, and runs on RHEL 7
and later, every Fedora, openSUSE and Amazon Linux.")
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGE_GROUP "Applications/Engineering")
set(CPACK_RPM_PACKAGE_AUTOREQPROV OFF)
set(CPACK_RPM_CHANGELOG_FILE "${CMAKE_CURRENT_BINARY_DIR}/changelog.rpm")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/share/man /usr/share/man/man1 /usr/share/licenses)
# What a license asks the program to carry with it is %license, which an
# install without documents (rpm --excludedocs, dnf's tsflags=nodocs, as
# container images often set it) keeps: the license, and the notices,
# with the LGPL's text a static program owes.
set(CPACK_RPM_USER_FILELIST "%license /usr/${CMAKE_INSTALL_DATAROOTDIR}/licenses/${PROJECT_NAME}/LICENSE"
  "%license /usr/${CMAKE_INSTALL_DOCDIR}/${notices_name}")
set(CPACK_RPM_SPEC_MORE_DEFINE [[
%define __spec_install_post %{nil}
%define __os_install_post %{nil}
%define debug_package %{nil}
%define _build_id_links none
%define _binary_payload w9.xzdio
%define _binary_filedigest_algorithm 8
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1]])
string(APPEND CPACK_RPM_SPEC_MORE_DEFINE "\n%define packager ${MULTIPLY_MAINTAINER}")

# The MSI, made by cmake/cpack-msi.cmake of what CPack stages for it. It
# installs into a folder of the project's name under Program Files, which
# a 32-bit installer has, on 64-bit Windows, in the 32-bit programs'
# Program Files (x86): the folders README says, which the build's record
# names and the Windows READMEs give (cmake/texts.cmake).
set(MULTIPLY_WINDOWS_FOLDERS "C:\\Program Files\\${PROJECT_NAME}" "C:\\Program Files (x86)\\${PROJECT_NAME}")
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT "${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack-msi.cmake")
set(CPACK_MULTIPLY_UPGRADE_CODE "${upgrade_code}")
set(CPACK_MULTIPLY_MSI_ARCH "${msi_arch}")

# Each package, for the build's record (cmake/record.cmake), which
# cmake/cpack-contents.cmake and the release read: its file's name and
# the program it carries, by CPack generator.
set(record "{}")
foreach(generator IN LISTS CPACK_GENERATOR)
  multiply_package_program(program ${generator})
  if(generator STREQUAL "DEB")
    set(file "${CPACK_DEBIAN_FILE_NAME}")
  elseif(generator STREQUAL "RPM")
    set(file "${CPACK_RPM_FILE_NAME}")
  elseif(generator STREQUAL "TGZ")
    set(file "${CPACK_PACKAGE_FILE_NAME}.tar.gz")
  elseif(generator STREQUAL "External")
    set(file "${CPACK_PACKAGE_FILE_NAME}.msi")
  else()
    set(file "${CPACK_PACKAGE_FILE_NAME}.zip")
  endif()
  string(JSON record SET "${record}" ${generator} "{\"file\": \"${file}\", \"program\": \"${program}\"}")
endforeach()
set_property(GLOBAL PROPERTY MULTIPLY_RECORD_PACKAGES "${record}")
set(CPACK_MULTIPLY_RECORD "${MULTIPLY_RECORD}")
# For the tests; include(CPack), in CMakeLists.txt once the texts are
# declared, leaves CPACK_GENERATOR set to the source package's generators.
set_property(GLOBAL PROPERTY MULTIPLY_GENERATORS ${CPACK_GENERATOR})
