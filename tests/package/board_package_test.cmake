# The quick start's one command for a board's package, as written, in a
# fresh clone of the project (no build folder yet, nothing built): it
# prints the package's path, and the package is the architecture's.
#   -DROOT=the project -DARCH=arm64|armhf -DWORK=a folder for the clone
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND git -C ${ROOT} rev-parse --is-inside-work-tree
  RESULT_VARIABLE not_git OUTPUT_QUIET ERROR_QUIET)
if(not_git EQUAL 0)
  execute_process(COMMAND git clone --quiet ${ROOT} ${WORK} COMMAND_ERROR_IS_FATAL ANY)
else()
  # A tree without git: its files but the builds.
  file(MAKE_DIRECTORY ${WORK})
  execute_process(COMMAND tar --exclude=./build --exclude=./.git -cf - . WORKING_DIRECTORY ${ROOT}
    COMMAND tar -xf - -C ${WORK} COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND bash tools/package ${ARCH} WORKING_DIRECTORY ${WORK}
  OUTPUT_VARIABLE deb ERROR_VARIABLE log RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
set(deb ${WORK}/${deb})  # the path as the tool prints it: from the project's folder
if(NOT status EQUAL 0 OR NOT EXISTS "${deb}")
  message(FATAL_ERROR "tools/package ${ARCH} in a fresh clone: status ${status}, printed '${deb}'\n${log}")
endif()
execute_process(COMMAND dpkg-deb -f ${deb} Architecture Depends OUTPUT_VARIABLE fields
  COMMAND_ERROR_IS_FATAL ANY)
if(NOT fields MATCHES "Architecture: ${ARCH}\nDepends: libc6 \\(>= 2\\.[0-9]+\\), libgnutls30 \\(>= 3\\.7\\.0\\), libmicrohttpd12 \\(>= 0\\.9\\.50\\), libmosquitto1 \\(>= 1\\.6\\), libpq5 \\(>= 9\\.0~\\), libsqlite3-0 \\(>= 3\\.20\\.0\\), socat\n")
  message(FATAL_ERROR "${deb}: ${fields}")
endif()
message(STATUS "${deb}\n${fields}")
file(REMOVE_RECURSE ${WORK})
