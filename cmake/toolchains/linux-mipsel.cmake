# 32-bit Linux on little-endian MIPS32 release 2 with a floating-point
# unit, Debian's mipsel (the o32 ABI), run under qemu. uname -m says mips
# for either byte order, and mips64 on a 64-bit kernel, so its tarball is
# named mipsel. The suite runs its case table on a 24Kf, a MIPS32
# release 2 core with an FPU, as Debian's baseline is.
include(${CMAKE_CURRENT_LIST_DIR}/declare-platform.cmake)
platform(Linux
  DESCRIPTION "32-bit Linux on MIPS32 release 2, little-endian"
  DOWNLOAD Linux-mipsel
  MACHINE "MIPS R3000, 32-bit, little-endian"
  TRIPLE mipsel-linux-gnu
  PROCESSOR mips
  DEBIAN mipsel
  EMULATOR qemu-mipsel-static
  CPUS 24Kf
  PACKAGES qemu-user-static
  GLIBC 2.35
  KERNEL 3.2
  STARTUP 193)
