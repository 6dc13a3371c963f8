# The quick start's one command for a board's package, as written: it
# prints the package's path, and the package is the architecture's.
#   -DROOT=the project -DARCH=arm64|armhf
execute_process(COMMAND bash tools/package ${ARCH} WORKING_DIRECTORY ${ROOT}
  OUTPUT_VARIABLE deb ERROR_VARIABLE log RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
set(deb ${ROOT}/${deb})  # the path as the tool prints it: from the project's folder
if(NOT status EQUAL 0 OR NOT EXISTS "${deb}")
  message(FATAL_ERROR "tools/package ${ARCH}: status ${status}, printed '${deb}'\n${log}")
endif()
execute_process(COMMAND dpkg-deb -f ${deb} Architecture Depends OUTPUT_VARIABLE fields
  COMMAND_ERROR_IS_FATAL ANY)
if(NOT fields MATCHES "Architecture: ${ARCH}\nDepends: libc6 \\(>= 2\\.[0-9]+\\), libmosquitto1 \\(>= 1\\.6\\), socat\n")
  message(FATAL_ERROR "${deb}: ${fields}")
endif()
message(STATUS "${deb}\n${fields}")
