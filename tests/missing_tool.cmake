# Stands in for a test whose tool was not found when the build was configured.
# It is reported as skipped, naming the tool, except where MULTIPLY_NO_SKIP
# is set in the environment, as the project's own CI sets it: there a
# missing tool is a failure, so that CI cannot pass by skipping. (Not the
# generic CI variable, which every CI service sets for every build,
# distributions' builds of multiply included.)

cmake_minimum_required(VERSION 3.25)
if(NOT "$ENV{MULTIPLY_NO_SKIP}" MATCHES "^0?$")
  message(FATAL_ERROR "${TOOL} is not installed, and MULTIPLY_NO_SKIP allows no skipped test")
endif()
message("skipped: ${TOOL} is not installed")
