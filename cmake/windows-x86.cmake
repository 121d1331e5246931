# 32-bit Windows on x86, built with mingw-w64 and run under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(mingw_triple i686-w64-mingw32)
set(mingw_package g++-mingw-w64-i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# Debian's wine runs 32-bit programs only with its i386 half installed.
if(EXISTS /usr/lib/wine/wine64 AND NOT EXISTS /usr/lib/wine/wine)
  message(FATAL_ERROR "32-bit Wine not found: install Debian's wine32:i386 "
                      "(after dpkg --add-architecture i386 and apt-get update)")
endif()
