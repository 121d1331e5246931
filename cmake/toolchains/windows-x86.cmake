# 32-bit Windows on x86, built with mingw-w64 and run under Wine, whose
# 32-bit half is the i386 architecture's. Its installer has an
# UpgradeCode of its own, not the 64-bit one's: each upgrades and removes
# only its own kind, so a 64-bit Windows may hold both, and removing one
# leaves the other on PATH.
include(${CMAKE_CURRENT_LIST_DIR}/declare-platform.cmake)
platform(Windows
  DESCRIPTION "32-bit Windows on x86"
  DOWNLOAD win32
  MACHINE "i386"
  MSI_ARCH x86
  TRIPLE i686-w64-mingw32
  PROCESSOR x86
  EMULATOR wine
  PACKAGES wine wine32:i386
  MSI 3D11FDF1-23B4-409D-A79F-B27832FC85EE)
