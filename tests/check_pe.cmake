# Checks what kind of Windows program a build made, and that it imports no
# DLL beyond those every Windows has: a program that needs the mingw-w64
# runtime DLLs starts only where they happen to be installed.
#
#   cmake -DOBJDUMP=... -DPROGRAM=multiply.exe -DFORMAT=pei-i386
#         -DMAGIC=PE32 -DARCHITECTURE=i386 -P check_pe.cmake

cmake_minimum_required(VERSION 3.25)

set(system_dlls kernel32.dll msvcrt.dll)

execute_process(COMMAND "${OBJDUMP}" -f -p "${PROGRAM}"
                OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not read ${PROGRAM}")
endif()

set(problems "")
if(NOT dump MATCHES "file format ${FORMAT}\n")
  string(APPEND problems "\n  not in the file format ${FORMAT}")
endif()
if(NOT dump MATCHES "architecture: ${ARCHITECTURE},")
  string(APPEND problems "\n  not built for the architecture ${ARCHITECTURE}")
endif()
if(NOT dump MATCHES "Magic[ \t]+[0-9a-f]+[ \t]+\\(([^)]*)\\)" OR NOT CMAKE_MATCH_1 STREQUAL MAGIC)
  string(APPEND problems "\n  not a ${MAGIC} image")
endif()
if(NOT dump MATCHES "Subsystem[ \t]+[0-9a-f]+[ \t]+\\(Windows CUI\\)")
  string(APPEND problems "\n  not a console program")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
if(NOT imports)
  string(APPEND problems "\n  no imported DLL found in the dump")
endif()
string(REPLACE "DLL Name: " "" imports "${imports}")
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" dll)
  if(NOT dll IN_LIST system_dlls)
    string(APPEND problems "\n  imports ${dll}, which is not part of Windows")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "${PROGRAM}:${problems}")
endif()
string(REPLACE ";" ", " imports "${imports}")
message("${PROGRAM}: ${FORMAT}, ${MAGIC}, console, imports ${imports}")
