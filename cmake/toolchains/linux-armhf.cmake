# 32-bit Linux on ARMv7 with hard-float VFP, Debian's armhf (floats are
# passed in VFP registers), run under qemu. GCC's unwinder finds a
# program's exception tables through ARM's own index here, not by asking
# the C library, which makes its oldest C library one version older. The
# suite runs its case table on a Cortex-A8, the first ARMv7 core, too.
include(${CMAKE_CURRENT_LIST_DIR}/declare-platform.cmake)
platform(Linux
  DESCRIPTION "32-bit Linux on ARMv7, hard-float"
  DOWNLOAD Linux-armv7l
  MACHINE "ARM, 32-bit, little-endian, hard-float"
  ARCH armv7h
  TRIPLE arm-linux-gnueabihf
  PROCESSOR armv7l
  DEBIAN armhf
  EMULATOR qemu-arm-static
  CPUS cortex-a8
  PACKAGES qemu-user-static
  GLIBC 2.34
  KERNEL 3.2
  STARTUP 178
  RPM armv7hl)
