# 64-bit Linux on IBM Z, Debian's s390x, run under qemu: the one platform
# that is big-endian, where a float's bytes are stored the other way round.
include(${CMAKE_CURRENT_LIST_DIR}/platform.cmake)
platform(Linux
  TRIPLE s390x-linux-gnu
  PROCESSOR s390x
  DEBIAN s390x
  EMULATOR qemu-s390x-static
  PACKAGES g++-s390x-linux-gnu qemu-user-static
  GLIBC 2.35
  STARTUP 181
  RPM s390x)
