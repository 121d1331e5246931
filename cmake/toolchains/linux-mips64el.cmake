# 64-bit Linux on little-endian MIPS64 release 2 with a floating-point
# unit, Debian's mips64el (the n64 ABI), run under qemu. uname -m says
# mips64 for either byte order, so its tarball is named mips64el. The
# suite runs its case table on a 5KEf, a MIPS64 release 2 core with an
# FPU, as Debian's baseline is.
include(${CMAKE_CURRENT_LIST_DIR}/declare-platform.cmake)
platform(Linux
  DESCRIPTION "64-bit Linux on MIPS64 release 2, little-endian"
  DOWNLOAD Linux-mips64el
  MACHINE "MIPS R3000, 64-bit, little-endian"
  TRIPLE mips64el-linux-gnuabi64
  PROCESSOR mips64
  DEBIAN mips64el
  EMULATOR qemu-mips64el-static
  CPUS 5KEf
  PACKAGES qemu-user-static
  GLIBC 2.35
  KERNEL 3.2
  STARTUP 213)
