# What a platform is, declared once. Each toolchain file beside this one
# calls platform() with its facts. They set CMake's own toolchain
# variables, and these global properties, which the build (packaging and
# the tests) reads, and which cmake/platforms.cmake reads without
# configuring anything (for CI's packages and the release's platforms):
#
#   MULTIPLY_PLATFORM_TRIPLE    the compiler's target triple
#   MULTIPLY_PLATFORM_DEBIAN    the Debian architecture of its packages (Linux)
#   MULTIPLY_PLATFORM_EMULATOR  what runs its programs on this machine, if
#                               this machine cannot
#   MULTIPLY_PLATFORM_PACKAGES  the Debian packages it needs, with :arch
#                               where they are another architecture's
#   MULTIPLY_PLATFORM_GLIBC     the oldest GNU C library that its program,
#                               linked to the C library, runs with (Linux)
#   MULTIPLY_PLATFORM_COMPILER  the name of its C++ compiler
#
# CMAKE_SYSTEM_PROCESSOR is its PROCESSOR: on Linux the name uname -m
# gives, which names its tarball too.
#
#   platform(Linux|Windows TRIPLE triple PROCESSOR name [DEBIAN arch]
#            [EMULATOR program] PACKAGES package... [GLIBC version]
#            [FLAGS flag...])

function(platform system)
  cmake_parse_arguments(PARSE_ARGV 1 platform "" "TRIPLE;PROCESSOR;DEBIAN;EMULATOR;GLIBC" "PACKAGES;FLAGS")
  if(system STREQUAL "Windows")
    # The -win32 compiler by name, whatever update-alternatives says: the
    # -posix one links winpthreads into every program, which would then
    # carry another library and owe its notices.
    set(platform_COMPILER ${platform_TRIPLE}-g++-win32)
  else()
    set(platform_COMPILER ${platform_TRIPLE}-g++)
  endif()
  foreach(fact TRIPLE DEBIAN EMULATOR PACKAGES GLIBC COMPILER)
    set_property(GLOBAL PROPERTY MULTIPLY_PLATFORM_${fact} "${platform_${fact}}")
  endforeach()
  # Read as a declaration, by cmake -P, a toolchain file stops here.
  if(CMAKE_SCRIPT_MODE_FILE)
    return()
  endif()

  set(CMAKE_SYSTEM_NAME ${system} PARENT_SCOPE)
  set(CMAKE_SYSTEM_PROCESSOR ${platform_PROCESSOR} PARENT_SCOPE)
  if(system STREQUAL "Windows")
    set(CMAKE_RC_COMPILER ${platform_TRIPLE}-windres PARENT_SCOPE)
  endif()
  list(JOIN platform_PACKAGES " " packages)
  set(compiler ${platform_COMPILER})
  find_program(CMAKE_CXX_COMPILER ${compiler})
  if(NOT CMAKE_CXX_COMPILER)
    message(FATAL_ERROR "${compiler} not found: install Debian's ${packages}")
  endif()
  list(JOIN platform_FLAGS " " flags)
  set(CMAKE_CXX_FLAGS_INIT "${flags}" PARENT_SCOPE)

  # The target's own files are where Debian's cross packages put them.
  set(root /usr/${platform_TRIPLE})
  set(CMAKE_FIND_ROOT_PATH ${root} PARENT_SCOPE)
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER PARENT_SCOPE)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY PARENT_SCOPE)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY PARENT_SCOPE)

  # The emulator runs the tests; a build without them (the release) needs
  # none, and tests/CMakeLists.txt stops when it is missing. qemu, in user
  # mode, is told where the target's C library is.
  if(platform_EMULATOR)
    find_program(MULTIPLY_EMULATOR ${platform_EMULATOR})
    if(MULTIPLY_EMULATOR AND system STREQUAL "Linux")
      set(CMAKE_CROSSCOMPILING_EMULATOR ${MULTIPLY_EMULATOR} -L ${root} PARENT_SCOPE)
    elseif(MULTIPLY_EMULATOR)
      set(CMAKE_CROSSCOMPILING_EMULATOR ${MULTIPLY_EMULATOR} PARENT_SCOPE)
    endif()
  endif()
endfunction()
