# 64-bit Linux on x86-64, built with Debian's own compiler.
include(${CMAKE_CURRENT_LIST_DIR}/platform.cmake)
platform(Linux
  TRIPLE x86_64-linux-gnu
  PROCESSOR x86_64
  DEBIAN amd64
  PACKAGES g++
  GLIBC 2.35
  STARTUP 257
  RPM x86_64)
