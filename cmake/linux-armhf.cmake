# 32-bit Linux on ARMv7 with hard-float VFP, Debian's armhf (floats are
# passed in VFP registers), run under qemu.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(cross_triple arm-linux-gnueabihf)
set(cross_package g++-arm-linux-gnueabihf)
set(qemu_name qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
