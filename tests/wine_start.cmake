# Makes the private Wine prefix of a build ready before its tests, and
# starts a wineserver that stays for the whole suite, so that each test
# pays for starting a program, not for starting Wine.
#
#   cmake -DWINE=wine -DWINESERVER=wineserver -DLOGS=dir -P wine_start.cmake
#
# WINEPREFIX and WINEDEBUG come from the environment the test sets.

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ENV{WINEPREFIX})
  message(FATAL_ERROR "WINEPREFIX is not set")
endif()

# The server and what wineboot starts live on after this script: they must
# not hold on to its output, or CTest would wait for them.
file(MAKE_DIRECTORY "$ENV{WINEPREFIX}")
execute_process(COMMAND "${WINESERVER}" -p
                INPUT_FILE /dev/null OUTPUT_FILE "${LOGS}/wineserver.log" ERROR_FILE "${LOGS}/wineserver.log"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(READ "${LOGS}/wineserver.log" log)
  message(FATAL_ERROR "wineserver -p failed (${status}):\n${log}")
endif()

# No Mono or Gecko: a console program needs neither, and without a display
# Wine could only fail to offer them.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
execute_process(COMMAND "${WINE}" wineboot --init
                INPUT_FILE /dev/null OUTPUT_FILE "${LOGS}/wineboot.log" ERROR_FILE "${LOGS}/wineboot.log"
                RESULT_VARIABLE status TIMEOUT 300)
if(NOT status EQUAL 0)
  file(READ "${LOGS}/wineboot.log" log)
  message(FATAL_ERROR "wineboot --init failed (${status}):\n${log}")
endif()
if(NOT IS_DIRECTORY "$ENV{WINEPREFIX}/drive_c")
  message(FATAL_ERROR "wineboot made no prefix in $ENV{WINEPREFIX}")
endif()
