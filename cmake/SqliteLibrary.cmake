# libsqlite3 for this build's architecture, the site's store (the logbook
# and the query command): the target sqlite_library. Included by the top
# CMakeLists.txt on Linux.
add_library(sqlite_library INTERFACE)
if(CMAKE_CROSSCOMPILING)
  # As for libmosquitto (MosquittoClient.cmake): the board's libsqlite3-0 is
  # linked against, not run here; a library of the same name and symbols as
  # this machine's (Debian's, of the same version as the boards') stands in
  # at link time. SQLite's symbols carry no versions.
  file(GLOB host_sqlite /usr/lib/*-linux-gnu/libsqlite3.so.0)
  list(FILTER host_sqlite EXCLUDE REGEX "/${CARDMON_TRIPLE}/")
  if(NOT host_sqlite OR NOT EXISTS /usr/include/sqlite3.h)
    message(FATAL_ERROR "libsqlite3-dev is missing (this machine's: its header and its library's symbols)")
  endif()
  list(GET host_sqlite 0 host_sqlite)
  execute_process(COMMAND ${CMAKE_READELF} --dyn-syms --wide ${host_sqlite}
    OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "FUNC +GLOBAL +DEFAULT +[0-9]+ sqlite3_[a-z0-9_]+" defined "${symbols}")
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/sqlite-stub)
  set(functions "")
  foreach(entry IN LISTS defined)
    string(REGEX REPLACE ".* (sqlite3_[a-z0-9_]+)$" "\\1" function "${entry}")
    string(APPEND functions "extern \"C\" void ${function}() {}\n")
  endforeach()
  file(WRITE ${stub}/stub.cpp "// Made by cmake/SqliteLibrary.cmake: a stand-in to link against only.\n${functions}")
  file(COPY /usr/include/sqlite3.h DESTINATION ${stub}/include)
  add_library(sqlite_link_stub SHARED ${stub}/stub.cpp)
  set_target_properties(sqlite_link_stub PROPERTIES OUTPUT_NAME sqlite3 SOVERSION 0
    LIBRARY_OUTPUT_DIRECTORY ${stub})
  target_include_directories(sqlite_library SYSTEM INTERFACE ${stub}/include)
  target_link_libraries(sqlite_library INTERFACE sqlite_link_stub)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
  target_link_libraries(sqlite_library INTERFACE PkgConfig::SQLITE3)
endif()
