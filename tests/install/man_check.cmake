# Run by ctest: renders the man page PAGE with groff and fails on any
# warning (groff warns on standard error and still exits 0).
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "groff on ${PAGE} (status ${rc}):\n${err}")
endif()
