# The program's leak check on the whole-program run: the copy with a
# planted leak must fail with the checker's status and its report, the
# real program must pass the same run.
#   -DLAUNCHER= (memcheck, or nothing under the sanitizers) -DPLANTED= -DREAL=
#   -DSOURCE= -DREPORT= (a text the checker's report holds)
cmake_policy(SET CMP0054 NEW)
function(run program)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env WEXOREADER_DEVICE=${SOURCE}
    ${LAUNCHER} ${program}
    INPUT_FILE /dev/null OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE status)
  set(err "${err}" PARENT_SCOPE)
  set(status "${status}" PARENT_SCOPE)
endfunction()
run(${PLANTED})
if(NOT status EQUAL 99 OR NOT err MATCHES "${REPORT}")
  message(FATAL_ERROR "the planted leak was not caught: status ${status}\n${err}")
endif()
run(${REAL})
# Its standard error holds the driver's one line for the source's end, and
# nothing of a checker.
if(NOT status EQUAL 0 OR NOT err STREQUAL "wexoreader: the reading ended: end of source\n")
  message(FATAL_ERROR "the program itself failed the leak check: status ${status}\n${err}")
endif()
message(STATUS "the planted leak was caught; the program has none")
