# 64-bit Linux on IBM Z, Debian's s390x, run under qemu: the one platform
# that is big-endian, where a float's bytes are stored the other way round.
include(${CMAKE_CURRENT_LIST_DIR}/declare-platform.cmake)
platform(Linux
  DESCRIPTION "64-bit Linux on IBM Z, big-endian"
  DOWNLOAD Linux-s390x
  MACHINE "IBM S/390, 64-bit, big-endian"
  TRIPLE s390x-linux-gnu
  PROCESSOR s390x
  DEBIAN s390x
  EMULATOR qemu-s390x-static
  PACKAGES qemu-user-static
  GLIBC 2.35
  KERNEL 3.2
  STARTUP 181
  RPM s390x)
