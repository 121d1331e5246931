# What the Linux cross toolchains share: Debian's cross compiler named by
# its triple, with its C library in /usr/<triple>, and qemu in user mode to
# run the result where this machine cannot, told where that C library is.
# The including file sets cross_triple, cross_package and
# CMAKE_SYSTEM_PROCESSOR, and qemu_name where an emulator is needed.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_CXX_COMPILER ${cross_triple}-g++)
if(NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "${cross_triple}-g++ not found: install Debian's ${cross_package}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# qemu runs the tests; a build without them (the release presets) needs
# none, and tests/CMakeLists.txt stops when it is missing.
if(qemu_name)
  find_program(qemu_program ${qemu_name})
  if(qemu_program)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${qemu_program} -L /usr/${cross_triple})
  endif()
endif()
