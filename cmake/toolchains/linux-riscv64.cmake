# 64-bit Linux on RISC-V, RV64GC with the lp64d ABI, Debian's baseline,
# run under qemu on a CPU of that baseline. Debian 12 has no C library of
# riscv64 but its cross compiler's own (2.36-8, without the security
# fixes); Debian 13 has riscv64 as an architecture of its own, so the
# sysroot is of its packages. Its libc.a holds relocations that Debian
# 12's ld does not know, so the static program is linked by Debian 13's.
include(${CMAKE_CURRENT_LIST_DIR}/declare-platform.cmake)
platform(Linux
  DESCRIPTION "64-bit Linux on RISC-V (RV64GC)"
  DOWNLOAD Linux-riscv64
  MACHINE "RISC-V, 64-bit, little-endian"
  TRIPLE riscv64-linux-gnu
  PROCESSOR riscv64
  DEBIAN riscv64
  SUITE trixie
  STATIC_LINKER binutils-riscv64-linux-gnu
  EMULATOR qemu-riscv64-static
  CPUS sifive-u54
  PACKAGES qemu-user-static
  GLIBC 2.35
  KERNEL 4.15
  STARTUP 210
  RPM riscv64)
