# 32-bit Windows on x86, built with mingw-w64 and run under Wine, whose
# 32-bit half is the i386 architecture's.
include(${CMAKE_CURRENT_LIST_DIR}/platform.cmake)
platform(Windows
  TRIPLE i686-w64-mingw32
  PROCESSOR x86
  EMULATOR wine
  PACKAGES g++-mingw-w64-i686 wine wine32:i386)
