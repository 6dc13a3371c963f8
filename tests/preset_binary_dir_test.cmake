cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --preset native -B ${DIR} -DBUILD_TESTING=OFF
  WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --preset native -B ${DIR} failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${DIR} --target cardmon
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0 OR NOT EXISTS ${DIR}/bin/cardmon OR NOT EXISTS ${DIR}/bin/libwexoreader.so)
  message(FATAL_ERROR "no cardmon beside libwexoreader.so in ${DIR}/bin")
endif()
file(REMOVE_RECURSE ${DIR})
