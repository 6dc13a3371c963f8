# The Debug and release programs on the same sources: the same bytes on
# standard output, the same status.
foreach(source IN LISTS SOURCES)
  foreach(build RELEASE DEBUG)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env WEXOREADER_DEVICE=${source}
      ${LAUNCHER} ${${build}}
      INPUT_FILE /dev/null OUTPUT_VARIABLE out_${build} RESULT_VARIABLE status_${build})
  endforeach()
  if(source MATCHES "cards" AND NOT out_RELEASE MATCHES "^ *[0-9]+, *[0-9]+\n")
    message(FATAL_ERROR "${source}: the release program printed no cards: "
      "'${out_RELEASE}' (${status_RELEASE})")
  endif()
  if(NOT out_RELEASE STREQUAL out_DEBUG OR NOT status_RELEASE STREQUAL status_DEBUG)
    message(FATAL_ERROR "${source}: release and Debug differ\n"
      "release (${status_RELEASE}): ${out_RELEASE}\nDebug (${status_DEBUG}): ${out_DEBUG}")
  endif()
  message(STATUS "${source}: the same bytes, status ${status_RELEASE}")
endforeach()
