# What a platform is, declared once. Each toolchain file beside this one
# calls platform() with its facts. They set CMake's own toolchain
# variables, and these global properties, which the build (packaging and
# the tests) reads, and which cmake/list-platforms.cmake reads without
# configuring anything (for CI's packages and the release's platforms):
#
#   MULTIPLY_PLATFORM_DESCRIPTION  what it is, in words: "64-bit Linux on
#                               x86-64", as the downloads' READMEs and
#                               doc/building.md's table say it
#   MULTIPLY_PLATFORM_DOWNLOAD  what its downloads are named for, after the
#                               version: multiply-V-<DOWNLOAD>.tar.gz, .zip
#                               and .msi. On Linux Linux-<the name uname -m
#                               gives there>, unless that does not tell the
#                               byte order (MIPS, whose uname -m says mips
#                               or mips64 either way), where the name must
#                               say it (Linux-mipsel, Linux-mips64el)
#   MULTIPLY_PLATFORM_MACHINE   the machine its programs are for, as the
#                               tests read it from the file: readelf's name
#                               of an ELF machine, its bits and byte order
#                               ("AArch64, 64-bit, little-endian"), and for
#                               32-bit ARM its float ABI; a PE machine
#                               (i386, x86-64)
#   MULTIPLY_PLATFORM_TRIPLE    the compiler's target triple
#   MULTIPLY_PLATFORM_DEBIAN    the Debian architecture of its packages (Linux)
#   MULTIPLY_PLATFORM_ARCH      its architecture in Arch Linux or Arch Linux
#                               ARM, where those serve it: the AUR's
#                               packages are for these (Linux)
#   MULTIPLY_PLATFORM_EMULATOR  what runs its programs on this machine, if
#                               this machine cannot
#   MULTIPLY_PLATFORM_CPUS      the oldest processors its programs are for,
#                               by the names of qemu's -cpu, on which the
#                               suite runs the case table too
#   MULTIPLY_PLATFORM_PACKAGES  the Debian packages it needs, with :arch
#                               where they are another architecture's: its
#                               compiler's, named after its TRIPLE, first,
#                               then those it declares, then what its
#                               packages need
#   MULTIPLY_PLATFORM_GLIBC     the oldest GNU C library that its program,
#                               linked to the C library, runs with (Linux)
#   MULTIPLY_PLATFORM_KERNEL    the oldest Linux its static program runs on,
#                               as its C library's ABI note names it (Linux)
#   MULTIPLY_PLATFORM_STARTUP   how many of cmake/startup-order.ld's patterns
#                               at least must gather code in its static
#                               program, as measured there (Linux)
#   MULTIPLY_PLATFORM_RPM       the RPM architecture of its RPM, where RPM
#                               distributions serve it (Linux)
#   MULTIPLY_PLATFORM_SUITE     the Debian suite its sysroot's packages come
#                               from, where that is not this machine's
#                               release (trixie); its architecture is then
#                               not this machine's dpkg's (Linux)
#   MULTIPLY_PLATFORM_STATIC_LINKER
#                               the Debian package of its suite whose ld
#                               links its static program, run from a tree of
#                               its own (MULTIPLY_SYSROOTS/<package>), where
#                               this machine's ld cannot link its C
#                               library (Linux)
#   MULTIPLY_PLATFORM_MSI       the UpgradeCode of its Windows installer, the
#                               same for every version: a platform that
#                               declares one gets an MSI (Windows)
#   MULTIPLY_PLATFORM_MSI_ARCH  its installer's architecture, as Windows
#                               Installer and winget name it: x86, x64
#                               (Windows)
#   MULTIPLY_PLATFORM_COMPILER  the name of its C++ compiler
#   MULTIPLY_PLATFORM_SYSROOT   where its C library is (Linux)
#
# CMAKE_SYSTEM_PROCESSOR is its PROCESSOR: on Linux the name uname -m
# gives.
#
#   platform(Linux|Windows DESCRIPTION text DOWNLOAD name MACHINE machine
#            TRIPLE triple PROCESSOR name [DEBIAN arch] [ARCH arch]
#            [EMULATOR program] [CPUS cpu...] [PACKAGES package...]
#            [GLIBC version] [KERNEL version] [STARTUP count] [RPM arch] [SUITE suite]
#            [STATIC_LINKER package]
#            [MSI upgrade-code MSI_ARCH arch] [FLAGS flag...])
#
# A Linux program is built against Debian's C library for its
# architecture at the version the lock names (packages.lock.json), never
# a cross compiler's own copy: a sysroot in MULTIPLY_SYSROOTS/<Debian
# architecture>, which cmake/toolchains/sysroot.py makes. Its headers
# take the place of the system's, its start files and libraries come
# first, and qemu runs the program with its loader. CMake's compiler
# checks read this file again in a project of their own, which gets
# MULTIPLY_SYSROOTS too (CMAKE_TRY_COMPILE_PLATFORM_VARIABLES), so that
# they see the sysroot the build uses.

# The facts, as the global properties MULTIPLY_PLATFORM_<fact> name them.
set(MULTIPLY_PLATFORM_FACTS DESCRIPTION DOWNLOAD MACHINE
  TRIPLE DEBIAN ARCH EMULATOR CPUS PACKAGES GLIBC KERNEL STARTUP RPM SUITE STATIC_LINKER MSI MSI_ARCH COMPILER SYSROOT)

# platform_facts_json(out): the facts of the platform declared last, as a
# JSON object, each by its name in lower case (cpus and packages as
# lists): what the build's record (cmake/record.cmake) and
# cmake/list-platforms.cmake -DLIST=json give of it.
include("${CMAKE_CURRENT_LIST_DIR}/../json.cmake")
function(platform_facts_json out)
  set(object "{}")
  foreach(fact IN LISTS MULTIPLY_PLATFORM_FACTS)
    get_property(value GLOBAL PROPERTY MULTIPLY_PLATFORM_${fact})
    string(TOLOWER ${fact} key)
    if(fact MATCHES "^(CPUS|PACKAGES)$")
      json_list(value ${value})
    else()
      json_string(value "${value}")
    endif()
    string(JSON object SET "${object}" ${key} "${value}")
  endforeach()
  set(${out} "${object}" PARENT_SCOPE)
endfunction()

# The sysroots are a user's cache: made again from the lock at will, by
# whoever builds, with no root and nothing written outside it.
if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(sysroots "$ENV{XDG_CACHE_HOME}/multiply/sysroots")
else()
  set(sysroots "$ENV{HOME}/.cache/multiply/sysroots")
endif()
set(MULTIPLY_SYSROOTS "${sysroots}" CACHE PATH
  "Where the Linux platforms' sysroots are (cmake/toolchains/sysroot.py makes them)")

# platform_record_facts(): the facts platform() was given, completed and
# recorded: what else its packages need (rpmbuild; wixl, msibuild and
# faketime for the MSI, cmake/cpack-msi.cmake), its compiler, its sysroot.
macro(platform_record_facts)
  foreach(fact DESCRIPTION DOWNLOAD MACHINE TRIPLE PROCESSOR)
    if(NOT platform_${fact})
      message(FATAL_ERROR "platform() of ${CMAKE_CURRENT_LIST_FILE} declares no ${fact}")
    endif()
  endforeach()
  if(platform_MSI AND NOT platform_MSI_ARCH)
    message(FATAL_ERROR "platform() of ${CMAKE_CURRENT_LIST_FILE} declares an MSI and no MSI_ARCH")
  endif()
  # Debian's compiler for the triple: the mingw-w64 one of its processor,
  # or the cross compiler, or this machine's own g++ where the platform is
  # this machine's architecture.
  string(REPLACE "_" "-" dashed "${platform_TRIPLE}")
  if(system STREQUAL "Windows")
    string(REGEX REPLACE "-.*" "" processor "${platform_TRIPLE}")
    string(REPLACE "_" "-" processor "${processor}")
    list(PREPEND platform_PACKAGES g++-mingw-w64-${processor})
  else()
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE machine OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
    if(platform_DEBIAN STREQUAL machine)
      list(PREPEND platform_PACKAGES g++)
    else()
      list(PREPEND platform_PACKAGES g++-${dashed})
    endif()
  endif()
  if(platform_RPM)
    list(APPEND platform_PACKAGES rpm)
  endif()
  if(platform_MSI)
    list(APPEND platform_PACKAGES wixl msitools faketime)
  endif()
  if(system STREQUAL "Windows")
    # The -win32 compiler by name, whatever update-alternatives says: the
    # -posix one links winpthreads into every program, which would then
    # carry another library and owe its notices.
    set(platform_COMPILER ${platform_TRIPLE}-g++-win32)
  else()
    set(platform_COMPILER ${platform_TRIPLE}-g++)
    set(platform_SYSROOT "${MULTIPLY_SYSROOTS}/${platform_DEBIAN}")
  endif()
  foreach(fact IN LISTS MULTIPLY_PLATFORM_FACTS)
    set_property(GLOBAL PROPERTY MULTIPLY_PLATFORM_${fact} "${platform_${fact}}")
  endforeach()
endmacro()

# platform_find_compiler(): CMake's system, processor and compilers.
macro(platform_find_compiler)
  set(CMAKE_SYSTEM_NAME ${system} PARENT_SCOPE)
  set(CMAKE_SYSTEM_PROCESSOR ${platform_PROCESSOR} PARENT_SCOPE)
  if(system STREQUAL "Windows")
    set(CMAKE_RC_COMPILER ${platform_TRIPLE}-windres PARENT_SCOPE)
  endif()
  list(JOIN platform_PACKAGES " " packages)
  find_program(CMAKE_CXX_COMPILER ${platform_COMPILER})
  if(NOT CMAKE_CXX_COMPILER)
    message(FATAL_ERROR "${platform_COMPILER} not found: install Debian's ${packages}")
  endif()
endmacro()

# platform_use_sysroot(): a Linux platform's sysroot, in root, in place of
# this machine's headers and libraries, in compile_flags and link_flags.
macro(platform_use_sysroot)
  set(root "${platform_SYSROOT}")
  file(GLOB libc "${root}/usr/lib/*/libc.a")
  if(NOT EXISTS "${root}/var/lib/dpkg/status" OR NOT libc)
    message(FATAL_ERROR "${root} holds no C library for ${platform_DEBIAN}: make it with "
      "python3 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/sysroot.py make --into ${MULTIPLY_SYSROOTS} ${platform_DEBIAN} "
      "(after dpkg --add-architecture ${platform_DEBIAN} and apt-get update, as root)")
  endif()
  get_filename_component(libraries "${libc}" DIRECTORY)
  get_filename_component(multiarch "${libraries}" NAME)
  set(CMAKE_SYSROOT "${root}" PARENT_SCOPE)
  set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MULTIPLY_SYSROOTS PARENT_SCOPE)
  # The compiler's own header directories, in its order, with the
  # sysroot's C library (its multiarch directory, then the rest) in place
  # of the system's, and nothing of this machine's headers of the
  # architecture, if any, nor of the cross compiler's own C library,
  # /usr/<triple>/include.
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -xc++ -E -v /dev/null
    OUTPUT_QUIET ERROR_VARIABLE search COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE ".*#include <...> search starts here:\n(.*)\nEnd of search list.*" "\\1" search "${search}")
  string(REPLACE "\n" ";" search "${search}")
  list(APPEND compile_flags -nostdinc)
  foreach(directory IN LISTS search)
    string(STRIP "${directory}" directory)
    file(REAL_PATH "${directory}" real)
    if(real STREQUAL "/usr/include")
      list(APPEND compile_flags -isystem "${root}/usr/include/${multiarch}" -isystem "${root}/usr/include")
    elseif(NOT real MATCHES "^/usr/(include/${multiarch}|${platform_TRIPLE}/include|local/include)$")
      list(APPEND compile_flags -isystem "${directory}")
    endif()
  endforeach()
  # Its start files and libraries before the compiler's own.
  list(APPEND link_flags -B${libraries}/ -L${libraries})
endmacro()

# platform_static_linker(out): where the platform's static linker is, as
# a directory that holds an ld for the compiler's -B, which runs the
# tree's ld with the tree's own loader and libraries (they may be newer
# than this machine's); empty for a platform that declares none. The
# wrapper is written into the build.
function(platform_static_linker out)
  get_property(linker GLOBAL PROPERTY MULTIPLY_PLATFORM_STATIC_LINKER)
  get_property(triple GLOBAL PROPERTY MULTIPLY_PLATFORM_TRIPLE)
  get_property(debian GLOBAL PROPERTY MULTIPLY_PLATFORM_DEBIAN)
  set(${out} "" PARENT_SCOPE)
  if(NOT linker)
    return()
  endif()
  set(tree "${MULTIPLY_SYSROOTS}/${linker}")
  file(GLOB loader "${tree}/usr/lib64/ld-linux*.so.*" "${tree}/usr/lib/ld-linux*.so.*" "${tree}/lib*/ld-linux*.so.*")
  file(GLOB libc "${tree}/usr/lib/*/libc.so.6")
  if(NOT EXISTS "${tree}/usr/bin/${triple}-ld" OR NOT loader OR NOT libc)
    message(FATAL_ERROR "${tree} holds no ${linker}: make it with python3 "
      "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/sysroot.py make --into ${MULTIPLY_SYSROOTS} ${debian}")
  endif()
  list(GET loader 0 loader)
  get_filename_component(libraries "${libc}" DIRECTORY)
  set(directory "${CMAKE_BINARY_DIR}/static-linker")
  file(WRITE "${directory}/ld"
    "#!/bin/sh\nexec '${loader}' --library-path '${libraries}' '${tree}/usr/bin/${triple}-ld' \"$@\"\n")
  file(CHMOD "${directory}/ld" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
       WORLD_EXECUTE)
  set(${out} "${directory}" PARENT_SCOPE)
endfunction()

# platform_find_emulator(): what runs the tests. A build without them
# (the release) needs none, and tests/CMakeLists.txt stops when it is
# missing. qemu, in user mode, is told where the target's C library is.
macro(platform_find_emulator)
  if(platform_EMULATOR)
    find_program(MULTIPLY_EMULATOR ${platform_EMULATOR})
    if(MULTIPLY_EMULATOR AND system STREQUAL "Linux")
      set(CMAKE_CROSSCOMPILING_EMULATOR ${MULTIPLY_EMULATOR} -L ${root} PARENT_SCOPE)
    elseif(MULTIPLY_EMULATOR)
      set(CMAKE_CROSSCOMPILING_EMULATOR ${MULTIPLY_EMULATOR} PARENT_SCOPE)
    endif()
  endif()
endmacro()

function(platform system)
  cmake_parse_arguments(PARSE_ARGV 1 platform ""
    "DESCRIPTION;DOWNLOAD;MACHINE;TRIPLE;PROCESSOR;DEBIAN;ARCH;EMULATOR;GLIBC;KERNEL;STARTUP;RPM;SUITE;STATIC_LINKER;MSI;MSI_ARCH"
    "CPUS;PACKAGES;FLAGS")
  platform_record_facts()
  # Read as a declaration, by cmake -P, a toolchain file stops here.
  if(CMAKE_SCRIPT_MODE_FILE)
    return()
  endif()
  platform_find_compiler()
  set(compile_flags ${platform_FLAGS})
  set(link_flags "")
  if(system STREQUAL "Windows")
    # The target's own files are where Debian's mingw-w64 packages put them.
    set(root /usr/${platform_TRIPLE})
  else()
    platform_use_sysroot()
  endif()
  list(JOIN compile_flags " " compile_flags)
  list(JOIN link_flags " " link_flags)
  set(CMAKE_CXX_FLAGS_INIT "${compile_flags}" PARENT_SCOPE)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "${link_flags}" PARENT_SCOPE)
  set(CMAKE_FIND_ROOT_PATH ${root} PARENT_SCOPE)
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER PARENT_SCOPE)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY PARENT_SCOPE)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY PARENT_SCOPE)
  platform_find_emulator()
endfunction()
