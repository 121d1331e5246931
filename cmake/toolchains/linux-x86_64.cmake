# 64-bit Linux on x86-64, built with Debian's own compiler.
include(${CMAKE_CURRENT_LIST_DIR}/declare-platform.cmake)
platform(Linux
  DESCRIPTION "64-bit Linux on x86-64"
  DOWNLOAD Linux-x86_64
  MACHINE "Advanced Micro Devices X86-64, 64-bit, little-endian"
  ARCH x86_64
  TRIPLE x86_64-linux-gnu
  PROCESSOR x86_64
  DEBIAN amd64
  GLIBC 2.35
  KERNEL 3.2
  STARTUP 257
  RPM x86_64)
