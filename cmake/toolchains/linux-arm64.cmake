# 64-bit Linux on ARM (AArch64), with its own floating-point unit, run
# under qemu.
include(${CMAKE_CURRENT_LIST_DIR}/declare-platform.cmake)
platform(Linux
  DESCRIPTION "64-bit Linux on ARM (AArch64)"
  DOWNLOAD Linux-aarch64
  MACHINE "AArch64, 64-bit, little-endian"
  ARCH aarch64
  TRIPLE aarch64-linux-gnu
  PROCESSOR aarch64
  DEBIAN arm64
  EMULATOR qemu-aarch64-static
  PACKAGES qemu-user-static
  GLIBC 2.35
  KERNEL 3.7
  STARTUP 199
  RPM aarch64)
