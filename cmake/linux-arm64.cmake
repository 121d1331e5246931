# 64-bit Linux on ARM (AArch64), with its own floating-point unit, run
# under qemu.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(cross_triple aarch64-linux-gnu)
set(cross_package g++-aarch64-linux-gnu)
set(qemu_name qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
