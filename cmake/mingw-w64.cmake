# What both Windows toolchains share: a mingw-w64 cross compiler named by
# its triple, and Wine to run the result. The including file sets
# mingw_triple and mingw_package, and CMAKE_SYSTEM_PROCESSOR.
#
# The compiler is the -win32 one by name, whatever update-alternatives
# says: the -posix one links winpthreads into every program, which would
# then carry another library and owe its notices.
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_CXX_COMPILER ${mingw_triple}-g++-win32)
if(NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "${mingw_triple}-g++-win32 not found: install Debian's ${mingw_package}")
endif()
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Wine runs the tests; a build without them (the release presets) needs
# none, and tests/CMakeLists.txt stops when it is missing.
find_program(wine_program wine)
if(wine_program)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_program})
endif()
