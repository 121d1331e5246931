# 32-bit Linux on x86 with the x87 floating-point unit: the setting where a
# float result may be kept in an 80-bit register. Runs on an x86-64 kernel.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

find_program(CMAKE_CXX_COMPILER g++)
set(CMAKE_CXX_FLAGS_INIT "-m32 -mfpmath=387")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -m32 -print-file-name=libstdc++.a
                OUTPUT_VARIABLE libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${libstdcxx}")
  message(FATAL_ERROR "no 32-bit C++ library for ${CMAKE_CXX_COMPILER}: install Debian's g++-multilib")
endif()
