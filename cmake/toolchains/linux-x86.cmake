# 32-bit Linux on x86 with the x87 floating-point unit: the setting where a
# float result may be kept in an 80-bit register. Its programs run on an
# x86-64 kernel as they are, with the i386 C library installed.
include(${CMAKE_CURRENT_LIST_DIR}/declare-platform.cmake)
platform(Linux
  DESCRIPTION "32-bit Linux on x86, x87 arithmetic"
  DOWNLOAD Linux-i686
  MACHINE "Intel 80386, 32-bit, little-endian"
  ARCH i686
  TRIPLE i686-linux-gnu
  PROCESSOR i686
  DEBIAN i386
  PACKAGES libc6:i386
  GLIBC 2.35
  KERNEL 3.2
  STARTUP 177
  RPM i686
  FLAGS -mfpmath=387)
