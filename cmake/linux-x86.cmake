# 32-bit Linux on x86 with the x87 floating-point unit: the setting where a
# float result may be kept in an 80-bit register. Its programs run on an
# x86-64 kernel as they are, with the i386 C library installed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

find_program(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
if(NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "i686-linux-gnu-g++ not found: install Debian's g++-i686-linux-gnu")
endif()
set(CMAKE_CXX_FLAGS_INIT "-mfpmath=387")
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
