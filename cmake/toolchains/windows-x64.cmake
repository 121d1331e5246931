# 64-bit Windows on x86-64, built with mingw-w64 and run under Wine. Its
# installer's UpgradeCode is its own (windows-x86.cmake says why).
include(${CMAKE_CURRENT_LIST_DIR}/declare-platform.cmake)
platform(Windows
  DESCRIPTION "64-bit Windows on x86-64"
  DOWNLOAD win64
  MACHINE "x86-64"
  MSI_ARCH x64
  TRIPLE x86_64-w64-mingw32
  PROCESSOR AMD64
  EMULATOR wine
  PACKAGES wine wine64
  MSI 09D607BE-20D0-4E7F-80FE-81EE95BAE7F9)
