# Stands in for a test whose tool was not found when the build was configured.
# It is reported as skipped, naming the tool, except under CI=true, where a
# missing tool is a failure: CI must never pass by skipping.

cmake_minimum_required(VERSION 3.25)
if("$ENV{CI}" STREQUAL "true")
  message(FATAL_ERROR "${TOOL} is not installed, and CI=true allows no skipped test")
endif()
message("skipped: ${TOOL} is not installed")
