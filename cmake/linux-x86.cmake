# 32-bit Linux on x86 with the x87 floating-point unit: the setting where a
# float result may be kept in an 80-bit register. Its programs run on an
# x86-64 kernel as they are, with the i386 C library installed (Debian's
# libc6:i386, which Wine's 32-bit half brings too).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(cross_triple i686-linux-gnu)
set(cross_package g++-i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_CXX_FLAGS_INIT "-mfpmath=387")
