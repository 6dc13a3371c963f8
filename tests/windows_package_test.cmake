cmake_minimum_required(VERSION 3.25)
# cpack makes cardmon-<version>-win32.zip with cardmon.exe and the README,
# to put beside the vendor's DLL: never the stand-in wexoreader.dll.
set(out ${BUILD}/package-test)
file(REMOVE_RECURSE ${out})
execute_process(COMMAND ${CPACK} --config ${BUILD}/CPackConfig.cmake -B ${out}
  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
set(zip ${out}/cardmon-${VERSION}-win32.zip)
if(NOT status EQUAL 0 OR NOT EXISTS ${zip})
  message(FATAL_ERROR "cpack did not make ${zip}:\n${log}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} OUTPUT_VARIABLE listing)
string(REPLACE "\n" ";" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "^$")
list(SORT entries)
if(NOT entries STREQUAL "README.md;cardmon.exe")
  message(FATAL_ERROR "${zip} holds '${entries}', not cardmon.exe and README.md")
endif()
file(REMOVE_RECURSE ${out})
