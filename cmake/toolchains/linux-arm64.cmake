# 64-bit Linux on ARM (AArch64), with its own floating-point unit, run
# under qemu.
include(${CMAKE_CURRENT_LIST_DIR}/platform.cmake)
platform(Linux
  TRIPLE aarch64-linux-gnu
  PROCESSOR aarch64
  DEBIAN arm64
  EMULATOR qemu-aarch64-static
  PACKAGES g++-aarch64-linux-gnu qemu-user-static
  GLIBC 2.35
  STARTUP 199
  RPM aarch64)
