# 64-bit Linux on little-endian POWER8 and later, Debian's ppc64el, run
# under qemu. The suite runs its case table on a POWER8 too.
include(${CMAKE_CURRENT_LIST_DIR}/declare-platform.cmake)
platform(Linux
  DESCRIPTION "64-bit Linux on POWER8, little-endian"
  DOWNLOAD Linux-ppc64le
  MACHINE "PowerPC64, 64-bit, little-endian"
  TRIPLE powerpc64le-linux-gnu
  PROCESSOR ppc64le
  DEBIAN ppc64el
  EMULATOR qemu-ppc64le-static
  CPUS power8
  PACKAGES qemu-user-static
  GLIBC 2.35
  KERNEL 3.10
  STARTUP 181
  RPM ppc64le)
