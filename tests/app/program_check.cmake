# Runs the program with --version and --help: each answers at once, with no display needed.
execute_process(COMMAND ${PROGRAM} --version OUTPUT_VARIABLE version RESULT_VARIABLE rc TIMEOUT 20)
if(NOT rc EQUAL 0 OR NOT version STREQUAL "5.8.0257\n")
  message(FATAL_ERROR "--version: exit ${rc}, output '${version}'")
endif()
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc TIMEOUT 20)
if(NOT rc EQUAL 0 OR NOT help MATCHES "Usage: tamsel-skylet")
  message(FATAL_ERROR "--help: exit ${rc}, output '${help}'")
endif()
