# 32-bit Linux on ARMv5TE and later with soft-float, Debian's armel, run
# under qemu. Its code has no floating-point instructions at all (GCC's
# own routines do the arithmetic), so it runs on every ARM core from the
# ARM926 on, the ARM1176 of the first Raspberry Pis among them, where the
# armhf program (ARMv7, Thumb-2 and VFPv3) stops at its first
# instruction. The suite runs its case table on those two cores too. As
# on armhf, GCC's unwinder reads ARM's own exception index, so the oldest
# C library it runs with is 2.34.
include(${CMAKE_CURRENT_LIST_DIR}/declare-platform.cmake)
platform(Linux
  DESCRIPTION "32-bit Linux on ARMv5TE, soft-float"
  DOWNLOAD Linux-armv5tel
  MACHINE "ARM, 32-bit, little-endian, soft-float"
  TRIPLE arm-linux-gnueabi
  PROCESSOR armv5tel
  DEBIAN armel
  EMULATOR qemu-arm-static
  CPUS arm926 arm1176
  PACKAGES qemu-user-static
  GLIBC 2.34
  KERNEL 3.2
  STARTUP 179)
