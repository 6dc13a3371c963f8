# tools/w26vcd's captures, replayed by the built cardmon, must give exactly
# the frames they were made of, with any timing the options set; bad
# options are refused.
# LAUNCHER, when set, runs the program (an emulator).
function(replay expected)
  execute_process(COMMAND bash ${W26VCD} ${ARGN} OUTPUT_FILE ${DIR}/capture.vcd
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "w26vcd ${ARGN}: status ${status}")
  endif()
  # Compared byte for byte, in hexadecimal: CMake's text reading drops CR.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env WEXOREADER_DEVICE=${DIR}/capture.vcd
    ${SETTINGS} ${LAUNCHER} ${CARDMON} OUTPUT_FILE ${DIR}/out RESULT_VARIABLE status)
  file(READ ${DIR}/out got HEX)
  string(REPLACE "|" "\r\n" want "${expected}Communication error. Device is probably disconnected.|")
  string(HEX "${want}" want)
  if(NOT status EQUAL 0 OR NOT got STREQUAL want)
    message(FATAL_ERROR "w26vcd ${ARGN}: cardmon printed ${got}, not ${want} (status ${status})")
  endif()
endfunction()

file(MAKE_DIRECTORY ${DIR})
set(SETTINGS)
replay("  1,   42|123,12345|255,65535|" 1:42 123:12345 0101 1111111111111111111111111111111111 255:65535)
# Faster than the default window takes: the setting widens it.
set(SETTINGS WEXOREADER_INTERVAL_US=100-25000)
replay("  0,    1|" --pulse 5 --interval 100 --gap 25 0:1 00000000000000000000000000)
set(SETTINGS WEXOREADER_FRAME_GAP_MS=1)
replay("  7,  700|  7,  700|" --pulse 20 --interval 200 --gap 2 7:700 7:700)
set(SETTINGS WEXOREADER_FRAME_GAP_MS=100 WEXOREADER_ACTIVE=high)
replay("  9,    9|" --pulse 100 --interval 20000 --gap 200 --active high 9:9)
foreach(bad "" "--pulse 0 1:1" "--pulse 2000 1:1" "--gap x 1:1" "--active sideways 1:1" "1:2:3" "012a"
    "256:0")
  separate_arguments(arguments UNIX_COMMAND "${bad}")
  execute_process(COMMAND bash ${W26VCD} ${arguments}
    OUTPUT_VARIABLE got ERROR_VARIABLE ignored RESULT_VARIABLE status)
  if(status EQUAL 0)
    message(FATAL_ERROR "w26vcd ${bad}: accepted, printed '${got}'")
  endif()
endforeach()
