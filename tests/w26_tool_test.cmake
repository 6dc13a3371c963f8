# tools/w26 must write the frame lines worked out by hand from the bit layout,
# and refuse values that do not fit.
set(cases
  "0 0=00000000000000000000000001"
  "1 42=10000000100000000001010100"
  "123 12345=00111101100110000001110011"
  "255 65535=01111111111111111111111111"
  "0 256=00000000000000001000000000"
  "007 00042=10000011100000000001010100")
foreach(case IN LISTS cases)
  string(REPLACE "=" ";" parts "${case}")
  list(GET parts 0 arguments)
  list(GET parts 1 expected)
  separate_arguments(arguments)
  execute_process(COMMAND bash ${W26} ${arguments}
    OUTPUT_VARIABLE got RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT got STREQUAL "${expected}\n")
    message(FATAL_ERROR "w26 ${arguments}: got '${got}' (status ${status}), want '${expected}'")
  endif()
endforeach()
foreach(bad "256 0" "0 65536" "1" "x 1" "-1 5" "1 2 3")
  separate_arguments(arguments UNIX_COMMAND "${bad}")
  execute_process(COMMAND bash ${W26} ${arguments}
    OUTPUT_VARIABLE got ERROR_VARIABLE ignored RESULT_VARIABLE status)
  if(status EQUAL 0 OR NOT got STREQUAL "")
    message(FATAL_ERROR "w26 ${bad}: accepted, printed '${got}'")
  endif()
endforeach()
